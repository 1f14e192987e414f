// The batch format spoken with the registry helper, on our side: requests as the helper reads
// them, answers read back exactly, and every malformed answer refused with a reason.
#include "platform/registry/live_registry_protocol.h"

#include <gtest/gtest.h>

namespace kvt::helper {
namespace {

// Bytes laid out as the helper writes them: str() is a whole answer, with its header and the
// count of the bytes that follow; body() is what follows the count (and, as requests, what
// follows a batch's header).
class AnswerBytes {
  public:
    // Returns the object itself, so an answer can be written as one chain of calls in the order of
    // its fields.
    AnswerBytes& u8(uint8_t v) {
        FBytes.push_back(static_cast<char>(v));
        return *this;
    }
    // Lowest byte first, whatever the byte order of the machine: 0x20001 becomes 01 00 02 00.
    AnswerBytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            FBytes.push_back(static_cast<char>(v >> (8 * i)));
        }
        return *this;
    }
    // The count is in UTF-16 units, not bytes, and each unit follows low byte first: u"K" becomes
    // 01 00 00 00 4b 00. No NUL ends the text, so an empty name is just four zero bytes.
    AnswerBytes& text(std::u16string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        for (char16_t c : s) {
            u8(static_cast<uint8_t>(c));
            u8(static_cast<uint8_t>(c >> 8));
        }
        return *this;
    }
    // Counted in bytes, so the data may hold NULs and have an odd length.
    AnswerBytes& bytes(std::string_view b) {
        u32(static_cast<uint32_t>(b.size()));
        FBytes += b;
        return *this;
    }
    // Closes a whole answer. The tests leave it out, or append after it, to build an answer that
    // ends wrongly.
    AnswerBytes& end() { return u32(kvtreg::kEndMagic); }
    const std::string& body() const { return FBytes; }
    // The count covers the body, with the end mark if end() was called, but not the 12 bytes of
    // the header itself.
    std::string str() const { return str(static_cast<uint32_t>(FBytes.size())); }
    // With another count than that of the body.
    std::string str(uint32_t count) const {
        // Three numbers of four bytes each go before the body: magic, version, count. A false
        // count leaves the body as it is.
        AnswerBytes head;
        head.u32(kvtreg::kAnswerMagic).u32(kvtreg::kVersion).u32(count);
        return head.FBytes + FBytes;
    }

  private:
    std::string FBytes;
};

std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(HelperProtocol, RequestsAreLaidOutAsTheHelperReadsThem) {
    // The last field of a request reaches the bytes for MoveTree alone: the batch expected below
    // holds a 0 for its false and nothing for the true of the other two.
    const std::vector<Request> requests = {
        {kvtreg::SetValue,
         kvtreg::CurrentUser,
         kvtreg::View64,
         {u"Software", u"A&B %x% \"q\" ^c\u00c4"},
         {u"V\u20ac", 0x20001, bytesOf(std::string("\0\xff", 2))},
         {},
         true},
        {kvtreg::MoveTree, kvtreg::LocalMachine, kvtreg::View32, {u"K"}, {}, {u"L", u"M"}, false},
        {kvtreg::DeleteValue, kvtreg::LocalMachine, kvtreg::Native, {u"K"}, {u"", 0, {}}, {}, true},
    };
    std::string expected;
    {
        // Each request is its operation, root and view in one byte each, then the path joined with
        // backslashes, then what the operation needs: SetValue adds name, type and data, MoveTree
        // the joined target and its flag, DeleteValue just the name. The End byte closes the
        // batch.
        AnswerBytes b;
        b.u8(kvtreg::SetValue).u8(kvtreg::CurrentUser).u8(kvtreg::View64);
        b.text(u"Software\\A&B %x% \"q\" ^c\u00c4").text(u"V\u20ac").u32(0x20001);
        b.bytes(std::string("\0\xff", 2));
        b.u8(kvtreg::MoveTree).u8(kvtreg::LocalMachine).u8(kvtreg::View32);
        b.text(u"K").text(u"L\\M").u8(0);
        b.u8(kvtreg::DeleteValue).u8(kvtreg::LocalMachine).u8(kvtreg::Native).text(u"K").text(u"");
        b.u8(kvtreg::End);
        expected = b.body();
    }
    const std::string encoded = encode(requests);
    // substr throws when it starts past the end, so a batch shorter than its header has to stop
    // the test here. Bytes 4 to 7 of the header are not compared.
    ASSERT_GE(encoded.size(), 12u);
    EXPECT_EQ(encoded.substr(0, 4), "KVTQ");
    // The count lets the helper read one batch and answer it while the caller waits.
    AnswerBytes count;
    count.u32(static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(encoded.substr(8, 4), count.body());
    EXPECT_EQ(encoded.substr(12), expected);
}

// A listing of a key with a subkey and a sub-subkey, values of several types, data with NULs.
AnswerBytes goodAnswer() {
    // Comes without the end mark, so that callers can close it properly or put something else in
    // its place. The answers follow the order of kGoodRequests, so the two have to be changed
    // together.
    AnswerBytes b;
    b.u32(0);                                            // SetValue: done
    b.u32(0).u8(1).u8(kvtreg::kListedKeys).u32(3);       // List: found, three keys
    b.text(u"").u32(2);                                  // the key itself, two values
    b.text(u"").u32(1).bytes(std::string("d\0\0\0", 4)); // default value, REG_SZ
    b.text(u"Bin&%").u32(3).bytes(std::string("\0\1\0", 3));
    // Keys are named by their path below the listed key, and one without values still carries its
    // count of 0.
    b.text(u"Sub \"q\"").u32(0);
    b.text(u"Sub \"q\"\\Deeper").u32(1).text(u"N").u32(0x7fff).bytes("");
    b.u32(0).u8(0); // List of a missing key
    // The byte after the found byte tells the two forms of a listing apart: here the saved text
    // follows as counted bytes, where the other form has a count of keys.
    b.u32(0).u8(1).u8(kvtreg::kSavedText).bytes("WINE REGISTRY Version 2\n[] 1\n");
    return b;
}

// decode needs these because an answer does not say which operation it belongs to: a successful
// SetValue is a bare status, while a List goes on with a found byte.
const std::vector<Request> kGoodRequests = {
    {kvtreg::SetValue, kvtreg::LocalMachine, kvtreg::Native, {u"K"}, {u"V", 1, {}}, {}, true},
    {kvtreg::List, kvtreg::LocalMachine, kvtreg::Native, {u"K"}, {}, {}, true},
    {kvtreg::List, kvtreg::LocalMachine, kvtreg::Native, {u"Missing"}, {}, {}, true},
    {kvtreg::List, kvtreg::LocalMachine, kvtreg::Native, {u"Saved"}, {}, {}, true},
};

TEST(HelperProtocol, AnAnswerIsReadBackExactly) {
    const std::string whole = goodAnswer().end().str();
    // The count is the last field of the 12-byte header. With 11 bytes the length is still
    // unknown, which is told by 0; with 12 it is 12 plus the count, though none of the body has
    // come yet.
    EXPECT_EQ(answerLength(whole.substr(0, 11)), 0u);
    EXPECT_EQ(answerLength(whole.substr(0, 12)), whole.size());
    const std::vector<Answer> answers = decode(whole, kGoodRequests);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].status, 0u);
    const Answer& listing = answers[1];
    ASSERT_TRUE(listing.found);
    ASSERT_EQ(listing.keys.size(), 3u);
    EXPECT_TRUE(listing.keys[0].below.empty());
    ASSERT_EQ(listing.keys[0].values.size(), 2u);
    EXPECT_EQ(listing.keys[0].values[0].name, u"");
    EXPECT_EQ(listing.keys[0].values[0].data, bytesOf(std::string("d\0\0\0", 4)));
    EXPECT_EQ(listing.keys[0].values[1].name, u"Bin&%");
    EXPECT_EQ(listing.keys[0].values[1].type, 3u);
    EXPECT_EQ(listing.keys[0].values[1].data, bytesOf(std::string("\0\1\0", 3)));
    EXPECT_EQ(listing.keys[1].below, Hive::Path({u"Sub \"q\""}));
    EXPECT_EQ(listing.keys[2].below, Hive::Path({u"Sub \"q\"", u"Deeper"}));
    EXPECT_EQ(listing.keys[2].values.at(0).type, 0x7fffu);
    // Filled for a listing sent as text, unset for one sent as keys.
    EXPECT_FALSE(listing.saved);
    EXPECT_FALSE(answers[2].found);
    ASSERT_TRUE(answers[3].found);
    EXPECT_EQ(answers[3].saved, "WINE REGISTRY Version 2\n[] 1\n");

    // A failed request carries only its status, whatever it was.
    const std::string failed = AnswerBytes()
                                   .u32(5)
                                   .u32(kvtreg::kNotAttempted)
                                   .u32(kvtreg::kNotAttempted)
                                   .u32(kvtreg::kNotAttempted)
                                   .end()
                                   .str();
    // A List whose status is not 0 has no found byte, so the four answers take four bytes each.
    // Reading on for that byte would take it from the next status.
    const std::vector<Answer> refused = decode(failed, kGoodRequests);
    EXPECT_EQ(refused[0].status, 5u);
    EXPECT_EQ(statusText(refused[0].status), "access denied (error 5)");
    EXPECT_EQ(refused[1].status, kvtreg::kNotAttempted);
}

TEST(HelperProtocol, EveryAnswerCutShortIsRefused) {
    const std::string whole = goodAnswer().end().str();
    EXPECT_TRUE(answerStarted(whole.substr(0, 8)));
    // Bytes that cannot be a header are refused at once. A length of 0 would read as an answer
    // still on its way.
    EXPECT_THROW(answerLength("Unhandled page fault"), ProtocolError);
    // Stops one byte short of the whole, which is valid; n = 0 is an answer with no bytes at all.
    for (size_t n = 0; n < whole.size(); ++n) {
        EXPECT_THROW(decode(whole.substr(0, n), kGoodRequests), ProtocolError) << n << " bytes";
    }
}

TEST(HelperProtocol, MalformedAnswersAreRefusedWithAReason) {
    // Most cases begin with the status of the SetValue, then the List's status, found byte and
    // form, so that the fault lies in the listing. str() counts the bytes really there, which lets
    // the length check pass and leaves the inner count to be refused.
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"no header", "Unhandled page fault", "the answer does not begin with the helper's header"},
        {"an earlier version", std::string("KVTA\1\0\0\0", 8),
         "the answer does not begin with the helper's header"},
        {"a count of bytes past the end", goodAnswer().end().str(1000),
         "the answer's length is not that of its bytes"},
        {"a count of keys past the end",
         AnswerBytes().u32(0).u32(0).u8(1).u8(kvtreg::kListedKeys).u32(0x7fffffff).str(),
         "the answer counts more keys than it holds"},
        {"a count of values past the end",
         AnswerBytes()
             .u32(0)
             .u32(0)
             .u8(1)
             .u8(kvtreg::kListedKeys)
             .u32(1)
             .text(u"")
             .u32(0x10000000)
             .str(),
         "the answer counts more values than it holds"},
        {"a count of saved bytes past the end",
         AnswerBytes().u32(0).u32(0).u8(1).u8(kvtreg::kSavedText).u32(0x10000000).str(),
         "the answer counts more saved bytes than it holds"},
        {"a listing in an unknown form", AnswerBytes().u32(0).u32(0).u8(1).u8(7).str(),
         "a listing comes in a form the helper does not send"},
        {"a listing of another key first",
         AnswerBytes()
             .u32(0)
             .u32(0)
             .u8(1)
             .u8(kvtreg::kListedKeys)
             .u32(1)
             .text(u"Other")
             .u32(0)
             .u32(0)
             .u8(0)
             .end()
             .str(),
         "a listing does not begin with the listed key"},
        {"an empty part of a path",
         AnswerBytes()
             .u32(0)
             .u32(0)
             .u8(1)
             .u8(kvtreg::kListedKeys)
             .u32(2)
             .text(u"")
             .u32(0)
             .text(u"A\\\\B")
             .u32(0)
             .str(),
         "the answer names a key with an empty part"},
        {"bytes after the end", goodAnswer().end().u8(0).str(),
         "the answer does not end where its requests do"},
        {"no end mark", goodAnswer().u32(0).str(), "the answer does not end where its requests do"},
    };
    for (const auto& c : cases) {
        try {
            decode(c.bytes, kGoodRequests);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ProtocolError& e) {
            // Comparing the reason shows that the intended check refused the bytes and not some
            // other one. The string makes it a comparison of text, not of pointers.
            EXPECT_EQ(std::string(e.what()), c.reason) << c.what;
        }
    }
}

} // namespace
} // namespace kvt::helper
