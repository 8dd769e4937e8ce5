/*
 * Finds a key repeated within one object by running Boost.JSON's event parser over the text with a
 * handler that keeps only key names. A stack holds the keys of each object still open, so the same
 * key in a nested or neighbouring object does not count. The parser calls the handler's members by
 * name, so they must exist even where they ignore the event.
 */
#include "status/repeated_key.h"

#include <boost/json/basic_parser_impl.hpp>
#include <vector>

namespace skirmish {

namespace {

// Boost.JSON's SAX handler: the keys of each open object, the values ignored.
struct KeyWatch {
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    std::vector<std::vector<std::string>> open;  // one list per object open, arrays as empty lists
    std::string key;
    std::optional<std::string> repeated;

    using ec = boost::system::error_code;
    bool on_document_begin(ec&) { return true; }
    bool on_document_end(ec&) { return true; }
    bool on_object_begin(ec&) {
        open.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, ec&) {
        open.pop_back();
        return true;
    }
    bool on_array_begin(ec&) {
        open.emplace_back();
        return true;
    }
    bool on_array_end(std::size_t, ec&) {
        open.pop_back();
        return true;
    }
    bool on_key_part(boost::json::string_view part, std::size_t, ec&) {
        key.append(part.data(), part.size());
        return true;
    }
    bool on_key(boost::json::string_view part, std::size_t, ec&) {
        // This is the last piece of the key; earlier ones came through on_key_part, so the
        // comparison has to wait until now. In {"id":126,"id":1} the second id finds the first in
        // the list.
        key.append(part.data(), part.size());
        std::vector<std::string>& keys = open.back();
        for (const std::string& seen : keys) {
            if (seen == key && !repeated) repeated = key;
        }
        keys.push_back(std::move(key));
        // A moved-from string has no specified content, so it is cleared before the next key is
        // gathered.
        key.clear();
        return true;
    }
    bool on_string_part(boost::json::string_view, std::size_t, ec&) { return true; }
    bool on_string(boost::json::string_view, std::size_t, ec&) { return true; }
    bool on_number_part(boost::json::string_view, ec&) { return true; }
    bool on_int64(int64_t, boost::json::string_view, ec&) { return true; }
    bool on_uint64(uint64_t, boost::json::string_view, ec&) { return true; }
    bool on_double(double, boost::json::string_view, ec&) { return true; }
    bool on_bool(bool, ec&) { return true; }
    bool on_null(ec&) { return true; }
    bool on_comment_part(boost::json::string_view, ec&) { return true; }
    bool on_comment(boost::json::string_view, ec&) { return true; }
};

}  // namespace

std::optional<std::string> repeatedJsonKey(std::string_view text) {
    boost::json::basic_parser<KeyWatch> parser{boost::json::parse_options{}};
    boost::system::error_code ec;
    // The false says that no more text follows, so a text cut short is an error. An error
    // outweighs a repeat already seen: {"id":1,"id":2 without its closing brace gives nothing.
    parser.write_some(false, text.data(), text.size(), ec);
    if (ec) return std::nullopt;
    return parser.handler().repeated;
}

}  // namespace skirmish
