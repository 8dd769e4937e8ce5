#include "arguments/help_text.h"

#include <algorithm>
#include <vector>

namespace skirmish {

namespace {

constexpr size_t MIN_ROOM = 12;  // columns of text a continuation line keeps at least

// Where a usage form's words start: after "usage: PROGRAM " or, for a
// further form, "       PROGRAM "; npos when the line is no usage form.
size_t afterProgram(std::string_view line, std::string_view program) {
    const size_t lead = line.find_first_not_of(' ');
    if (lead == std::string_view::npos || program.empty()) return std::string_view::npos;
    size_t form = lead;
    if (line.substr(lead).starts_with("usage: ")) form += 7;
    const std::string_view rest = line.substr(form);
    if (!rest.starts_with(program) || !rest.substr(program.size()).starts_with(" ")) return std::string_view::npos;
    return form + program.size() + 1;
}

// Where a line's continuation lines start: after the program's name on a
// usage form, after the first run of two or more spaces that follows the
// row's first word (an option's description column), or at the line's own
// indentation.
size_t hangingIndent(std::string_view line, std::string_view program) {
    const size_t lead = line.find_first_not_of(' ');
    if (lead == std::string_view::npos) return 0;
    const size_t words = afterProgram(line, program);
    if (words != std::string_view::npos) return words;
    const size_t gap = line.find("  ", lead);
    if (gap != std::string_view::npos) {
        const size_t text = line.find_first_not_of(' ', gap);
        if (text != std::string_view::npos) return text;
    }
    return lead;
}

// The program a usage line names, or empty.
std::string_view programOf(std::string_view line) {
    const size_t lead = line.find_first_not_of(' ');
    if (lead == std::string_view::npos || !line.substr(lead).starts_with("usage: ")) return {};
    std::string_view rest = line.substr(lead + 7);
    return rest.substr(0, rest.find(' '));
}

// The words of a line's text after its first `from` characters, split at
// runs of spaces; on a usage form a bracket ("[--window N]") stays whole.
std::vector<std::string_view> wordsOf(std::string_view line, size_t from, bool usage) {
    std::vector<std::string_view> words;
    int depth = 0;
    size_t wordStart = std::string_view::npos;
    for (size_t i = from; i <= line.size(); ++i) {
        const char c = i < line.size() ? line[i] : ' ';
        if (usage && c == '[') ++depth;
        if (usage && c == ']' && depth > 0) --depth;
        const bool breaks = c == ' ' && (depth == 0 || i == line.size());
        if (breaks && wordStart != std::string_view::npos) {
            words.push_back(line.substr(wordStart, i - wordStart));
            wordStart = std::string_view::npos;
        } else if (!breaks && wordStart == std::string_view::npos && c != ' ') {
            wordStart = i;
        }
    }
    return words;
}

void appendFitted(std::string_view line, std::string_view program, size_t width, std::string* out) {
    const size_t indent = std::min(hangingIndent(line, program), line.size());
    // An indent that leaves too little room would make a column of single
    // words: continue at the line's own indentation instead.
    const size_t lead = std::min(line.find_first_not_of(' '), line.size());
    const size_t hang = indent + MIN_ROOM <= width ? indent : lead;
    std::string current(line.substr(0, indent));
    bool headHasText = current.find_first_not_of(' ') != std::string::npos;
    bool wordsOnLine = false;  // words after the line's prefix
    for (const std::string_view word : wordsOf(line, indent, afterProgram(line, program) != std::string_view::npos)) {
        const size_t need = current.size() + (wordsOnLine ? 1 : 0) + word.size();
        if (need > width && (wordsOnLine || headHasText)) {
            current.erase(current.find_last_not_of(' ') + 1);
            *out += current;
            *out += '\n';
            current.assign(hang, ' ');
            wordsOnLine = headHasText = false;
        }
        if (wordsOnLine) current += ' ';
        current += word;
        wordsOnLine = true;
    }
    *out += current;
    *out += '\n';
}

}  // namespace

// A usage form written over several lines (its continuations indented and
// starting with '[') is fitted as the one line it is.
std::string fitHelpText(std::string_view text, size_t width) {
    std::vector<std::string> lines;
    std::string_view program;
    bool inUsage = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const size_t lead = line.find_first_not_of(' ');
        if (inUsage && lead != std::string_view::npos && lead > 0 && line[lead] == '[') {
            lines.back() += " ";
            lines.back() += line.substr(lead);
            continue;
        }
        if (!programOf(line).empty()) program = programOf(line);
        inUsage = afterProgram(line, program) != std::string_view::npos;
        lines.emplace_back(line);
    }
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const std::string& line : lines) {
        if (line.size() <= width) {
            out += line;
            out += '\n';
        } else {
            appendFitted(line, program, width, &out);
        }
    }
    // The text's last line keeps its own ending: none when it had none.
    if (!text.empty() && text.back() != '\n') out.pop_back();
    return out;
}

}  // namespace skirmish
