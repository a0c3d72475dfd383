/*
 * Reads files line by line and appends lines to them. ForEachLine opens the path and ForEachLineIn
 * wraps text already read; both build a LineReader bounded by kMaxLineBytes and pass it to
 * VisitLines, which turns each reader status into an Error. CheckLineInFile runs a substring test
 * over ForEachLine. AppendLinesAtomically reads the whole file, adds the lines with
 * WithLinesAppended and replaces the file in one step.
 */
#include "ops/line_file.h"

#include <utility>

#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/line_reader.h"
#include "ops/os_error.h"

namespace zelk::ops {

namespace {

// Calls Next until visit returns false or the reader stops. A stop by visit and the end of input
// both return an empty Error, so the result alone does not tell them apart.
Error VisitLines(LineReader& reader, const std::string& path,
                 const std::function<bool(const std::string& line)>& visit) {
    std::string line;
    while (true) {
        switch (reader.Next(line)) {
            case LineReader::Status::kLine:
                if (!visit(line)) return Error();
                break;
            case LineReader::Status::kEnd:
            case LineReader::Status::kWoken:  // not without a wake descriptor
                return Error();
            case LineReader::Status::kTooLong:
                // The lines before the long one have already been visited. The reader is not moved
                // past the long line, so reading ends here.
                return Error("read " + path + ": line too long");
            case LineReader::Status::kReadError:
                return PathError("read", path, reader.error());
        }
    }
}

}  // namespace

Error ForEachLine(const std::string& path, const std::function<bool(const std::string& line)>& visit) {
    Result<UniqueFd> fd = OpenForReading(path);
    if (!fd) return fd.error();
    // The reader only borrows fd->get(), so fd must stay in scope while VisitLines reads.
    LineReader reader(fd->get(), kMaxLineBytes);
    return VisitLines(reader, path, visit);
}

Error ForEachLineIn(std::string_view text, const std::string& path,
                    const std::function<bool(const std::string& line)>& visit) {
    // Over puts the text in the reader's buffer and marks it ended, so no descriptor is read; path
    // only names errors.
    LineReader reader = LineReader::Over(std::string(text), kMaxLineBytes);
    return VisitLines(reader, path, visit);
}

bool SameLine(std::string_view a, std::string_view b) {
    const auto without_trailing_blanks = [](std::string_view text) {
        // find_last_not_of returns npos for text that is all blanks, and npos + 1 wraps to 0, so "
        // \t" becomes empty; for "a \r" the last kept index is 0, which gives "a".
        return text.substr(0, text.find_last_not_of(" \t\r") + 1);
    };
    return without_trailing_blanks(a) == without_trailing_blanks(b);
}

Result<bool> CheckLineInFile(const std::string& path, const std::string& text) {
    bool found = false;
    Error err = ForEachLine(path, [&](const std::string& line) {
        // found is set anew for each line, but returning !found stops at the first match, so it
        // stays true; an empty file leaves it false.
        found = line.find(text) != std::string::npos;
        return !found;
    });
    if (err.failed()) return err;
    return found;
}

std::string WithLinesAppended(std::string text, const std::vector<std::string>& lines) {
    // Appending straight after a last line that has no "\n" would glue the
    // first new line onto it.
    if (!lines.empty() && !text.empty() && !text.ends_with('\n')) text += '\n';
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

Error AppendLinesAtomically(const std::string& path, const std::vector<std::string>& lines) {
    Result<std::string> content = ReadWholeFile(path);
    if (!content) return content.error();
    // The read comes first, so a missing file is an error even with no lines; with no lines the
    // file is not rewritten.
    if (lines.empty()) return Error();
    // LinkAtPath::kFollow makes a link at path lead to the file it names, so the link itself
    // stays.
    return ReplaceFileAtPath(path, WithLinesAppended(std::move(*content), lines), 0644, LinkAtPath::kFollow);
}

}  // namespace zelk::ops
