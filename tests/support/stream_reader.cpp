// stream_reader.cpp -- parsing the command stream byte by byte, decoding
// plane block data and placing decoded lines into page images.
#include "stream_reader.h"

#include <algorithm>
#include <cstdio>

namespace readback {

namespace {

// The mask keeps the text to two digits, so it fits the buffer: 0x1B gives "0x1B".
std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

bool knownPlaneLetter(uint8_t letter) {
    static constexpr uint8_t kLetters[] = {'C', 'M', 'Y', 'K', 'c', 'm', 'k', 0xC3, 0xCD, 0xD9, 0xEB};
    return std::find(std::begin(kLetters), std::end(kLetters), letter) != std::end(kLetters);
}

// A framed command as it lies in the stream.
struct Frame {
    // parameters points into the caller's bytes and is valid only as long as they are; parseStream
    // copies what it keeps.
    uint8_t letter = 0;
    std::size_t length = 0;  // parameter length
    const uint8_t *parameters = nullptr;
};

// Reads the frame at offset; empty error text on success.
std::string readFrame(const uint8_t *bytes, std::size_t size, std::size_t offset, Frame &frame) {
    // The caller must pass an offset no greater than size, or this unsigned subtraction wraps. The
    // header is five bytes: 0x1B, 0x28, the letter and a two-byte length.
    if (size - offset < 5) return "frame cut short in its header";
    if (bytes[offset + 1] != 0x28) return "frame's second byte is " + hexByte(bytes[offset + 1]);
    frame.letter = bytes[offset + 2];
    // The length is stored low byte first: 0x02 0x01 means 258.
    frame.length = bytes[offset + 3] | std::size_t{bytes[offset + 4]} << 8;
    frame.parameters = bytes + offset + 5;
    // Comparing with the bytes left, rather than adding the length to the offset, cannot overflow;
    // the first check ensures at least five remain.
    if (size - offset - 5 < frame.length) return "frame cut short in its parameters";
    return {};
}

}  // namespace

// Stops at the first error and returns the commands accepted before it. offset moves on only after
// a command is accepted, so errorOffset is the start of the command that failed.
ParsedStream parseStream(const uint8_t *bytes, std::size_t size) {
    ParsedStream parsed;
    std::size_t offset = 0;
    auto fail = [&](const std::string &text) {
        parsed.error = text;
        parsed.errorOffset = offset;
        return parsed;
    };
    while (offset < size) {
        Command command{};
        command.offset = offset;
        if (bytes[offset] == 0x0C) {
            command.kind = Command::Kind::FormFeed;
            parsed.commands.push_back(command);
            ++offset;
            continue;
        }
        if (bytes[offset] != 0x1B) return fail("byte " + hexByte(bytes[offset]) + " starts no command");
        Frame frame;
        if (std::string text = readFrame(bytes, size, offset, frame); !text.empty()) return fail(text);
        const std::size_t frameSize = 5 + frame.length;
        switch (frame.letter) {
        // A page start and the band height after it become one PageHeader command. Each is 5 + 1 =
        // 6 bytes, so offset advances by 12.
        case 0x49: {
            if (frame.length != 1) return fail("page start with parameter length " + std::to_string(frame.length));
            if (frame.parameters[0] != 0x01) return fail("page start parameter " + hexByte(frame.parameters[0]));
            // Checking that a byte follows also keeps the offset passed to the second readFrame
            // inside the stream.
            if (offset + frameSize >= size || bytes[offset + frameSize] != 0x1B)
                return fail("page start not followed by the band height command");
            Frame height;
            if (std::string text = readFrame(bytes, size, offset + frameSize, height); !text.empty())
                return fail("band height command: " + text);
            if (height.letter != 0x4A) return fail("page start not followed by the band height command");
            if (height.length != 1)
                return fail("band height with parameter length " + std::to_string(height.length));
            command.kind = Command::Kind::PageHeader;
            command.bandHeight = height.parameters[0];
            offset += frameSize + 6;
            parsed.commands.push_back(command);
            continue;
        }
        // The case above consumes a band height that follows a page start, so one met here stands
        // alone.
        case 0x4A: return fail("band height command without a page start");
        case 0x65: {
            if (frame.length != 2) return fail("skip with parameter length " + std::to_string(frame.length));
            command.kind = Command::Kind::Skip;
            // Unlike the frame length, the count is stored high byte first: 0x01 0x02 is 258. Two
            // bytes could hold up to 65535, but 0 and anything above 32767 are refused.
            command.count = frame.parameters[0] << 8 | frame.parameters[1];
            if (command.count < 1 || command.count > 32767)
                return fail("skip count " + std::to_string(command.count));
            break;
        }
        case 0x4C: {
            if (frame.length < 1 || frame.length > 8)
                return fail("selection of " + std::to_string(frame.length) + " letters");
            command.kind = Command::Kind::Select;
            command.letters.assign(frame.parameters, frame.parameters + frame.length);
            for (std::size_t i = 0; i < frame.length; ++i) {
                if (!knownPlaneLetter(command.letters[i]))
                    return fail("unknown plane letter " + hexByte(command.letters[i]));
                // The count includes the letter itself, so more than 1 means a duplicate. Letters
                // must differ because blocks are assigned to planes by their place in the
                // selection.
                if (std::count(command.letters.begin(), command.letters.end(), command.letters[i]) > 1)
                    return fail("plane letter " + hexByte(command.letters[i]) + " selected twice");
            }
            break;
        }
        // Any length is accepted, zero included; the contents are decoded only in reconstructJob.
        case 0x46:
            command.kind = Command::Kind::PlaneBlock;
            command.data.assign(frame.parameters, frame.parameters + frame.length);
            break;
        default: return fail("unknown command letter " + hexByte(frame.letter));
        }
        parsed.commands.push_back(std::move(command));
        offset += frameSize;
    }
    return parsed;
}

ParsedStream parseStream(const std::vector<uint8_t> &bytes) { return parseStream(bytes.data(), bytes.size()); }

// Codes below 0x80 copy code + 1 bytes, codes above 0x80 repeat the next byte 257 - code times,
// and 0x80 ends a line. So 01 AA BB FE 00 80 gives the line AA BB 00 00 00. On an error, the lines
// finished so far are returned with it.
DecodedLines decodeBlock(const uint8_t *data, std::size_t size) {
    DecodedLines decoded;
    std::vector<uint8_t> line;
    std::size_t lineStart = 0;
    std::size_t at = 0;
    while (at < size) {
        const uint8_t code = data[at++];
        if (code == 0x80) {
            decoded.lines.push_back(std::move(line));
            // A moved-from vector has an unspecified value, so it is cleared before the next line
            // is built.
            line.clear();
            lineStart = at;
        } else if (code < 0x80) {
            const std::size_t literal = code + 1u;
            // at never exceeds size, so the subtraction cannot wrap.
            if (size - at < literal) {
                decoded.error =
                    "literal of " + std::to_string(literal) + " bytes cut short at byte " + std::to_string(at - 1);
                return decoded;
            }
            line.insert(line.end(), data + at, data + at + literal);
            at += literal;
        } else {
            if (at == size) {
                decoded.error = "repeat code without its byte at byte " + std::to_string(at - 1);
                return decoded;
            }
            line.insert(line.end(), 257u - code, data[at++]);
        }
    }
    // lineStart is the position just after the last end marker, so it equals size only if the last
    // line was closed. Empty data passes as a block without lines.
    if (lineStart != size) decoded.error = "data ends inside a line (no end marker)";
    return decoded;
}

DecodedLines decodeBlock(const std::vector<uint8_t> &data) { return decodeBlock(data.data(), data.size()); }

// A missing plane, a row past the end and a gap row all come back as width zero bytes. Longer rows
// are returned whole, so callers can see surplus bytes.
std::vector<uint8_t> PageImage::row(uint8_t letter, std::size_t y, std::size_t width) const {
    std::vector<uint8_t> bytes;
    const auto plane = planes.find(letter);
    if (plane != planes.end() && y < plane->second.size()) bytes = plane->second[y];
    if (bytes.size() < width) bytes.resize(width, 0);
    return bytes;
}

// Replays the commands with a current page, a selection and a band position. Blocks fill the
// selected planes in turn, and the band advances after the last one. On an error, the pages built
// so far are returned with the text.
JobImage reconstructJob(const std::vector<uint8_t> &stream) {
    JobImage job;
    const ParsedStream parsed = parseStream(stream);
    if (!parsed.ok()) {
        job.error = parsed.error + " (offset " + std::to_string(parsed.errorOffset) + ")";
        return job;
    }
    // Points into job.pages, which may move its elements when it grows, so it is set again after
    // each new page is added.
    PageImage *page = nullptr;
    std::vector<uint8_t> selection;  // letters whose blocks follow, empty for none
    std::size_t blocksDone = 0;      // blocks of the current band already read
    for (const Command &command : parsed.commands) {
        auto fail = [&](const std::string &text) {
            job.error = text + " (offset " + std::to_string(command.offset) + ")";
            return job;
        };
        // A page header is the only command allowed before any page or after a form feed.
        if (command.kind != Command::Kind::PageHeader) {
            if (!page) return fail("command before the first page header");
            if (page->formFeed) return fail("command after the form feed");
        }
        // Once its first block is read, a band must receive a block for each selected letter
        // before any other command may come.
        if (command.kind != Command::Kind::PlaneBlock && blocksDone != 0)
            return fail("band left with " + std::to_string(selection.size() - blocksDone) +
                        " plane blocks missing");
        switch (command.kind) {
        case Command::Kind::PageHeader:
            job.pages.emplace_back();
            page = &job.pages.back();
            page->bandHeight = command.bandHeight;
            // A selection does not carry over to a new page, but within a page it serves band
            // after band until replaced.
            selection.clear();
            break;
        // bandsCovered counts sent and skipped bands alike, so it is also the index of the next
        // band.
        case Command::Kind::Skip: page->bandsCovered += command.count; break;
        case Command::Kind::Select: selection = command.letters; break;
        case Command::Kind::FormFeed: page->formFeed = true; break;
        case Command::Kind::PlaneBlock: {
            if (selection.empty()) return fail("plane block with no selection in the page");
            const DecodedLines decoded = decodeBlock(command.data);
            if (!decoded.ok()) return fail("plane block: " + decoded.error);
            const std::size_t lineCount = decoded.lines.size();
            // A block holds either no lines, leaving its plane blank in this band, or exactly one
            // band's height of lines.
            if (lineCount != 0 && lineCount != static_cast<std::size_t>(page->bandHeight))
                return fail("plane block of " + std::to_string(lineCount) + " lines");
            auto &rows = page->planes[selection[blocksDone]];
            const std::size_t firstY = static_cast<std::size_t>(page->bandsCovered) * page->bandHeight;
            // After three covered bands of height 8, firstY is 24 and the lines fill rows 24 to
            // 31. Rows jumped over are left as empty vectors, which row() reads as blank.
            if (lineCount && rows.size() < firstY + lineCount) rows.resize(firstY + lineCount);
            for (std::size_t i = 0; i < lineCount; ++i) rows[firstY + i] = decoded.lines[i];
            if (++blocksDone == selection.size()) {
                // The band's index is recorded before the counter moves on to the next band.
                page->sentBands.push_back(page->bandsCovered);
                ++page->bandsCovered;
                blocksDone = 0;
            }
            break;
        }
        }
    }
    // The check inside the loop runs only when another command follows, so a band cut off by the
    // end of the stream is caught here.
    if (blocksDone != 0) job.error = "stream ends with plane blocks of a band missing";
    return job;
}

// Copies the listed bytes in order, so the stream no longer depends on the list's buffers. The
// list must not be null.
void appendList(std::vector<uint8_t> &stream, const OutputList *list) {
    for (int i = 0; i < list->count; ++i)
        stream.insert(stream.end(), list->items[i].data, list->items[i].data + list->items[i].length);
}

}  // namespace readback
