#include "record/recording_reader.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "record/capture_packet.h"

namespace skirmish {

namespace {

// Which packets of a capture the server sent. A server bound to one address
// sent those from it; one bound to a wildcard address records the address
// each request reached as its end, so the ends are learnt from the requests
// (each reply follows its request), and a reply whose request the full queue
// dropped is known by its source port alone (unless its peer's port is the
// server's too).
class ServerEnds {
public:
    explicit ServerEnds(const Address& server) : server_(server) {}

    bool sent(const CapturedDatagram& packet) {
        if (packet.from == serverEndFor(server_, packet.to)) return true;
        if (std::find(learnt_.begin(), learnt_.end(), packet.from) != learnt_.end()) return true;
        if (packet.from.port == server_.port && packet.to.port != server_.port) return true;
        if (std::find(learnt_.begin(), learnt_.end(), packet.to) == learnt_.end()) learnt_.push_back(packet.to);
        return false;
    }

private:
    Address server_;
    std::vector<Address> learnt_;  // the local addresses requests reached: a few
};

// The turns of the capture: the datagrams taken in one turn share their stamp.
bool readCapture(const std::string& path, const RecordingStart& start, std::vector<RecordedTurn>* turns,
                 std::vector<std::string>* cuts, std::string* error) {
    char pcapError[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, pcapError);
    if (capture == nullptr) {
        *error = "cannot read " + path + ": " + pcapError;
        return false;
    }
    const std::unique_ptr<pcap_t, void (*)(pcap_t*)> closer(capture, pcap_close);
    if (pcap_datalink(capture) != DLT_RAW) {
        *error = path + ": not a skirmish recording (link type " + std::to_string(pcap_datalink(capture)) + ")";
        return false;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    uint64_t number = 0;
    long wholeEnd = std::ftell(pcap_file(capture));  // where the last whole record ends
    int got = 0;
    ServerEnds ends(start.server);
    while ((got = pcap_next_ex(capture, &header, &data)) == 1) {
        ++number;
        wholeEnd = std::ftell(pcap_file(capture));
        CapturedDatagram packet;
        if (!parseCapturePacket(data, header->caplen, &packet)) {
            *error = path + ": packet " + std::to_string(number) + " is no UDP datagram";
            return false;
        }
        const int64_t ns = static_cast<int64_t>(header->ts.tv_sec) * 1000000000 + header->ts.tv_usec;
        const Timestamp at = recordingReading(start, ns);
        const bool sent = ends.sent(packet);
        RecordedDatagram datagram{sent ? packet.to : packet.from,
                                  std::vector<uint8_t>(packet.payload, packet.payload + packet.size)};
        if (sent) {
            if (turns->empty()) turns->push_back(RecordedTurn{at, {}, {}});
            turns->back().sent.push_back(std::move(datagram));
            continue;
        }
        if (turns->empty() || turns->back().at != at || !turns->back().sent.empty()) {
            turns->push_back(RecordedTurn{at, {}, {}});
        }
        turns->back().received.push_back(std::move(datagram));
    }
    if (got == -1 && std::feof(pcap_file(capture)) != 0) {
        // The file ends inside a record: what came before it is the capture.
        std::error_code failed;
        const auto size = std::filesystem::file_size(path, failed);
        const std::string left = failed ? std::string("a part") : std::to_string(size - static_cast<uint64_t>(wholeEnd)) + " bytes";
        cuts->push_back(path + ": the last record is cut short (" + left + " after packet " + std::to_string(number) +
                        "): the capture is taken to end before it");
        return true;
    }
    if (got == -1) {
        *error = "cannot read " + path + ": " + pcap_geterr(capture);
        return false;
    }
    return true;
}

}  // namespace

bool loadRecording(const std::string& path, LoadedRecording* out, std::string* error) {
    // The capture first: a name mistyped is a capture missing, not its side file.
    if (FILE* capture = std::fopen(path.c_str(), "rb"); capture != nullptr) {
        std::fclose(capture);
    } else {
        *error = "cannot read the recording " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string metaPath = recordingMetaPath(path);
    std::ifstream metaFile(metaPath, std::ios::binary);
    if (!metaFile) {
        *error = "cannot read " + metaPath + ": the side file of the recording is missing";
        return false;
    }
    std::stringstream read;
    read << metaFile.rdbuf();
    std::string text = read.str();
    LoadedRecording loaded;
    if (!text.empty() && text.back() != '\n') {
        const size_t cutAt = text.rfind('\n');
        const size_t whole = cutAt == std::string::npos ? 0 : cutAt + 1;
        loaded.cuts.push_back(metaPath + ": the last line is cut short ('" + text.substr(whole) +
                              "'): the side file is taken to end before it");
        text.erase(whole);
    }
    std::string why;
    if (!parseRecordingMeta(text, &loaded.meta, &why)) {
        *error = metaPath + ": " + why;
        return false;
    }
    std::vector<RecordedTurn> turns;
    if (!readCapture(path, loaded.meta.start, &turns, &loaded.cuts, error)) return false;
    // The turns that took nothing go in among the others by their stamps.
    std::vector<RecordedTurn>& merged = loaded.turns;
    merged.reserve(turns.size() + loaded.meta.idleTurns.size());
    size_t idle = 0;
    for (RecordedTurn& turn : turns) {
        while (idle < loaded.meta.idleTurns.size() && loaded.meta.idleTurns[idle] < turn.at) {
            merged.push_back(RecordedTurn{loaded.meta.idleTurns[idle++], {}, {}});
        }
        merged.push_back(std::move(turn));
    }
    for (; idle < loaded.meta.idleTurns.size(); ++idle) merged.push_back(RecordedTurn{loaded.meta.idleTurns[idle], {}, {}});
    *out = std::move(loaded);
    return true;
}

}  // namespace skirmish
