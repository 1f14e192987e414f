/*
 * Turns a batch of registry requests into one little-endian byte string, and the helper's reply
 * back into one answer per request. Encoding goes through Writer: magic, version, body length, the
 * requests, then an End byte. A reply also opens with 12 bytes of magic, version and length, which
 * can be examined while the buffer is still incomplete; decoding needs the whole of it. Answers
 * carry no operation or path of their own and are matched by position, so decode must get the same
 * requests, in the same order, as were encoded. Reader checks the remaining length before it
 * reads, and malformed input raises ProtocolError rather than giving a partial result.
 */
#include "platform/registry/live_registry_protocol.h"

namespace kvt::helper {

namespace {

class Writer {
  public:
    void u8(uint8_t v) { FOut.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) {
        // Shifting fixes the order as low byte first whatever the host's own: 0x0102 goes out as
        // 02 01 00 00.
        const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8),
                               static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
        FOut.append(bytes, 4);
    }
    // The prefix counts UTF-16 units, not bytes, and no terminator follows: a two-letter name is
    // the number 2 and then four bytes.
    void text(std::u16string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        units(s);
    }
    // The parts joined by backslashes, written without joining them first: a batch holds
    // one path per request, tens of thousands in an import.
    void path(const Hive::Path& p) {
        // The length goes out before the parts, so it must equal what the loop below writes: parts
        // of 8 and 4 units give 1 + 8 + 4 = 13. An empty path is tested for because size() - 1
        // would wrap around.
        size_t length = p.empty() ? 0 : p.size() - 1;
        for (const auto& part : p) {
            length += part.size();
        }
        u32(static_cast<uint32_t>(length));
        for (size_t i = 0; i < p.size(); ++i) {
            if (i > 0) {
                units(u"\\");
            }
            units(p[i]);
        }
    }
    void bytes(const std::vector<uint8_t>& b) {
        u32(static_cast<uint32_t>(b.size()));
        FOut.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    void reserve(size_t n) { FOut.reserve(n); }
    // Writes `v` at `at`, over what was written there.
    void patch32(size_t at, uint32_t v) {
        // Overwrites in place and never grows the buffer, so the four bytes at `at` must already
        // have been written.
        for (int i = 0; i < 4; ++i) {
            FOut[at + i] = static_cast<char>(v >> (8 * i));
        }
    }
    size_t size() const { return FOut.size(); }
    // Moves the buffer out, so this is the last call on a Writer.
    std::string take() { return std::move(FOut); }

  private:
    // UTF-16 little-endian, as the helper reads it.
    void units(std::u16string_view s) {
        const size_t at = FOut.size();
        FOut.resize(at + 2 * s.size());
        // Taken only after the resize, which may move the buffer.
        char* out = FOut.data() + at;
        for (char16_t c : s) {
            *out++ = static_cast<char>(c & 0xff);
            *out++ = static_cast<char>(c >> 8);
        }
    }
    std::string FOut;
};

// A cursor over bytes it does not own: they must outlive it. Each read moves FAt forward, and
// `what` names the item in the error if the bytes run out.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : FBytes(bytes) {}

    uint8_t u8(const char* what) {
        need(1, what);
        return static_cast<uint8_t>(FBytes[FAt++]);
    }
    uint32_t u32(const char* what) {
        need(4, what);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            // The inner cast to uint8_t matters where char is signed: a byte of 0xFF would
            // otherwise widen to all ones and spoil the higher bytes.
            v |= static_cast<uint32_t>(static_cast<uint8_t>(FBytes[FAt + i])) << (8 * i);
        }
        FAt += 4;
        return v;
    }
    std::u16string text(const char* what) {
        const uint32_t units = u32(what);
        // Widened before doubling, since in 32 bits a count of 0x80000000 would double to 0 and
        // pass. Checking first also keeps a false count from allocating a huge string.
        need(2 * static_cast<size_t>(units), what);
        std::u16string s(units, u'\0');
        for (uint32_t i = 0; i < units; ++i) {
            s[i] = static_cast<char16_t>(static_cast<uint8_t>(FBytes[FAt + 2 * i]) |
                                         static_cast<uint8_t>(FBytes[FAt + 2 * i + 1]) << 8);
        }
        FAt += 2 * static_cast<size_t>(units);
        return s;
    }
    std::vector<uint8_t> bytes(const char* what) {
        const uint32_t n = u32(what);
        need(n, what);
        std::vector<uint8_t> b(FBytes.begin() + FAt, FBytes.begin() + FAt + n);
        FAt += n;
        return b;
    }
    // The result points into the buffer; a caller that keeps it must copy it.
    std::string_view raw(size_t n) {
        need(n, "bytes");
        const std::string_view out = FBytes.substr(FAt, n);
        FAt += n;
        return out;
    }
    // A count of items that each take at least `least` bytes: never more than could follow.
    uint32_t count(size_t least, const char* what) {
        const uint32_t n = u32(what);
        // Dividing cannot overflow as n * least could. With 20 bytes left and items of at least 8,
        // a count of 2 passes and 3 raises. This bounds what callers reserve; `least` must not be
        // 0.
        if (n > left() / least) {
            throw ProtocolError(std::string("the answer counts more ") + what + " than it holds");
        }
        return n;
    }
    size_t left() const { return FBytes.size() - FAt; }

  private:
    void need(size_t n, const char* what) {
        if (left() < n) {
            throw ProtocolError(std::string("the answer ends inside ") + what);
        }
    }
    std::string_view FBytes;
    size_t FAt = 0;
};

// An empty string gives an empty path, which stands for the listed key itself. A leading or
// doubled backslash raises ProtocolError.
Hive::Path splitPath(const std::u16string& joined) {
    Hive::Path parts;
    size_t pos = 0;
    while (pos < joined.size()) {
        size_t end = joined.find(u'\\', pos);
        if (end == std::u16string::npos) {
            end = joined.size();
        }
        if (end == pos) {
            throw ProtocolError("the answer names a key with an empty part");
        }
        parts.push_back(joined.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

} // namespace

std::string encode(const std::vector<Request>& requests) {
    Writer w;
    // About what a request of an import takes: a path, a value's name and short data.
    w.reserve(64 + 160 * requests.size());
    w.u32(kvtreg::kRequestMagic);
    w.u32(kvtreg::kVersion);
    const size_t lengthAt = w.size();
    w.u32(0); // the body's length, once it is written
    for (const auto& r : requests) {
        w.u8(r.op);
        w.u8(r.root);
        w.u8(r.view);
        w.path(r.path);
        switch (r.op) {
        case kvtreg::SetValue:
            w.text(r.value.name);
            w.u32(r.value.type);
            w.bytes(r.value.data);
            break;
        case kvtreg::DeleteValue:
            w.text(r.value.name);
            break;
        case kvtreg::MoveTree:
            w.path(r.target);
            w.u8(r.deleteSource ? 1 : 0);
            break;
        // The other operations are complete with the path alone.
        default:
            break;
        }
    }
    w.u8(kvtreg::End);
    // The length counts what follows its own field, hence the 4 taken off. For an empty batch the
    // size is 13 and lengthAt 8, which leaves 1: the End byte.
    w.patch32(lengthAt, static_cast<uint32_t>(w.size() - lengthAt - 4));
    return w.take();
}

bool answerStarted(std::string_view bytes) {
    Reader r(bytes);
    // The size test must come first, so that short input gives false instead of making Reader
    // raise. The reads then run left to right, magic before version.
    return bytes.size() >= 8 && r.u32("the header") == kvtreg::kAnswerMagic &&
           r.u32("the header") == kvtreg::kVersion;
}

size_t answerLength(std::string_view bytes) {
    // Fewer than 8 bytes are not judged yet; from 8 on, a wrong header raises at once instead of
    // waiting for a length.
    if (bytes.size() >= 8 && !answerStarted(bytes)) {
        throw ProtocolError("the answer does not begin with the helper's header");
    }
    if (bytes.size() < 12) {
        return 0;
    }
    return 12 + static_cast<size_t>(Reader(bytes.substr(8)).u32("the answer's length"));
}

std::vector<Answer> decode(std::string_view bytes, const std::vector<Request>& requests) {
    const size_t length = answerLength(bytes);
    // The size must match exactly, so surplus bytes are refused as well as missing ones.
    if (length == 0 || length != bytes.size()) {
        throw ProtocolError(length == 0 ? "the answer ends inside its header"
                                        : "the answer's length is not that of its bytes");
    }
    Reader r(bytes.substr(12));
    std::vector<Answer> answers;
    answers.reserve(requests.size());
    for (const auto& request : requests) {
        Answer a;
        a.status = r.u32("a status");
        // A failed List, like the other operations, has nothing after its status.
        if (request.op == kvtreg::List && a.status == 0) {
            a.found = r.u8("a listing") != 0;
            // A missing key sends no form byte. kListedKeys is filled in so that neither the
            // saved-text branch nor the error below is taken.
            const uint8_t form =
                a.found ? r.u8("a listing") : static_cast<uint8_t>(kvtreg::kListedKeys);
            if (form == kvtreg::kSavedText) {
                const uint32_t n = r.count(1, "saved bytes");
                a.saved = std::string(r.raw(n));
            } else if (form != kvtreg::kListedKeys) {
                throw ProtocolError("a listing comes in a form the helper does not send");
            } else if (a.found) {
                // A key takes at least its path's and its values' counts.
                const uint32_t keys = r.count(8, "keys");
                a.keys.reserve(keys);
                for (uint32_t k = 0; k < keys; ++k) {
                    ListedKey key;
                    key.below = splitPath(r.text("a key's path"));
                    // At least 12 bytes a value: the name's count, the type and the data's count,
                    // 4 each.
                    const uint32_t values = r.count(12, "values");
                    key.values.reserve(values);
                    for (uint32_t v = 0; v < values; ++v) {
                        regtext::Value value;
                        value.name = r.text("a value's name");
                        value.type = r.u32("a value's type");
                        value.data = r.bytes("a value's data");
                        key.values.push_back(std::move(value));
                    }
                    a.keys.push_back(std::move(key));
                }
                // A key that was found and listed thus has at least one entry, with the key itself
                // first.
                if (a.keys.empty() || !a.keys.front().below.empty()) {
                    throw ProtocolError("a listing does not begin with the listed key");
                }
            }
        }
        answers.push_back(std::move(a));
    }
    // Catches answers that went out of step with the requests though each single read fitted.
    if (r.u32("the end mark") != kvtreg::kEndMagic || r.left() != 0) {
        throw ProtocolError("the answer does not end where its requests do");
    }
    return answers;
}

// Covers both the helper's own two codes and Win32 errors; a code without wording here keeps its
// number.
std::string statusText(uint32_t status) {
    switch (status) {
    case 0:
        return "done";
    case kvtreg::kReadBackDiffers:
        return "what was read back differs from what was written";
    case kvtreg::kNotAttempted:
        return "not attempted after an earlier failure";
    case 2:
        return "not found (error 2)";
    case 5:
        return "access denied (error 5)";
    case 8:
    case 14:
        return "out of memory (error " + std::to_string(status) + ")";
    case 87:
        return "invalid parameter (error 87)";
    case 161:
        return "bad path name (error 161)";
    case 1010:
        return "bad key (error 1010)";
    case 1018:
        return "the key is marked for deletion (error 1018)";
    default:
        return "error " + std::to_string(status);
    }
}

} // namespace kvt::helper
