// The network's pure parts: addresses, the settings file, the packet's
// bytes both ways, the echomail form of a wall line and the cleaning of
// what comes in.
#include <gtest/gtest.h>

#include <variant>

#include "common/version.h"
#include "doorkit/terminal/colour_output.h"
#include "tests/net/net_fixture.h"

namespace {

std::uint16_t wordAt(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

TEST(FtnAddress, ParsesZoneNetNodeAndPoint) {
    struct Case {
        std::string_view text;
        std::optional<FtnAddress> address;
    };
    const Case cases[] = {
        {"21:1/100.1", FtnAddress{21, 1, 100, 1}},
        {"21:1/100", FtnAddress{21, 1, 100, 0}},
        {"2:5020/1042.65535", FtnAddress{2, 5020, 1042, 65535}},
        {"1:0/0", FtnAddress{1, 0, 0, 0}},
        {"0:1/100", std::nullopt},
        {"21:1/100.", std::nullopt},
        {"21:1/100.1@fsxnet", std::nullopt},
        {"21:1/65536", std::nullopt},
        {"21:/100", std::nullopt},
        {"1/100", std::nullopt},
        {"21:1:100", std::nullopt},
        {" 21:1/100", std::nullopt},
        {"21:1/+100", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parseFtnAddress(c.text), c.address);
        if (c.address) {
            EXPECT_EQ(parseFtnAddress(ftnAddressText(*c.address)), c.address) << "text round trip";
        }
    }
    EXPECT_EQ(ftnAddressText({21, 1, 100, 0}), "21:1/100");
    EXPECT_EQ(ftnAddressText({21, 1, 100, 1}), "21:1/100.1");
}

TEST(NetSettingsFile, AGoodFileGivesEveryField) {
    NetSettingsReading reading = readNetSettingsText(
        "# the wall across BBSes\n"
        "Address = 21:1/100.1\r\n"
        "uplink=21:1/100\n"
        "password=secret\n"
        "outbound=/var/spool/ftn/inb\n"
        "inbound=/var/spool/ftn/outb\n"
        "bbs=Caf\xC3\xA9 BBS\n"
        "blocked=21:1/200.1, 21:3/1\n"
        "blocked=21:1/201.2\n");
    ASSERT_EQ(reading.error, "");
    ASSERT_TRUE(reading.settings);
    const NetSettings& s = *reading.settings;
    EXPECT_EQ(s.address, (FtnAddress{21, 1, 100, 1}));
    EXPECT_EQ(s.uplink, (FtnAddress{21, 1, 100, 0}));
    EXPECT_EQ(s.password, "secret");
    EXPECT_EQ(s.echo, "KZD_WALL") << "the default tag";
    EXPECT_EQ(s.outbound, "/var/spool/ftn/inb");
    EXPECT_EQ(s.inbound, "/var/spool/ftn/outb");
    EXPECT_EQ(s.bbs, "Caf\x82 BBS") << "UTF-8 in the file, code page 437 in the door";
    EXPECT_EQ(s.blocked.size(), 3u);
    EXPECT_TRUE(isBlocked(s, {21, 1, 200, 1}));
    EXPECT_FALSE(isBlocked(s, {21, 1, 200, 2})) << "a point blocks that point only";
    EXPECT_TRUE(isBlocked(s, {21, 3, 1, 0}));
    EXPECT_TRUE(isBlocked(s, {21, 3, 1, 7})) << "a node blocks its points too";
    EXPECT_TRUE(isBlocked(s, {21, 1, 201, 2}));
    EXPECT_FALSE(isBlocked(s, {21, 1, 101, 1}));
}

TEST(NetSettingsFile, EachBadLineIsReportedWithItsNumber) {
    const std::string good =
        "address=21:1/100.1\nuplink=21:1/100\noutbound=/o\ninbound=/i\nbbs=A\n";
    struct Case {
        std::string extra;  // appended as line 6
        std::string report;
    };
    const Case cases[] = {
        {"address=21:1/100.2", "kzd-dezi-net.cnf line 6: address is set on line 1 already"},
        {"colour=red", "kzd-dezi-net.cnf line 6: the name before \"=\" is no setting"},
        {"password=toolongpw", "kzd-dezi-net.cnf line 6: password is longer than"},
        {"password=a b", "kzd-dezi-net.cnf line 6: password may hold only"},
        {"echo=KZD WALL", "kzd-dezi-net.cnf line 6: echo may hold only"},
        {"blocked=21:1/100 nowhere", "kzd-dezi-net.cnf line 6: blocked: \"nowhere\" is no FTN"},
        {"just words", "kzd-dezi-net.cnf line 6:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        NetSettingsReading reading = readNetSettingsText(good + c.extra + "\n");
        EXPECT_FALSE(reading.settings);
        EXPECT_EQ(reading.error.rfind(c.report, 0), 0u) << reading.error;
        EXPECT_EQ(std::count(reading.error.begin(), reading.error.end(), '\n'), 1);
    }
    struct Whole {
        std::string text;
        std::string report;
    };
    const Whole wholes[] = {
        {"uplink=21:1/100\nbbs=A\nbbs=B\naddress=21:1/100.1.2\n",
         "kzd-dezi-net.cnf line 3: bbs is set on line 2 already\n"
         "kzd-dezi-net.cnf line 4: address is no FTN address zone:net/node.point\n"
         "kzd-dezi-net.cnf: outbound is not set (outbound=...)\n"
         "kzd-dezi-net.cnf: inbound is not set (inbound=...)\n"},
        {"address=21:1/100\nuplink=21:1/1\noutbound=/o\ninbound=/i\nbbs=A\n",
         "kzd-dezi-net.cnf: address must be a point of the BBS's system (zone:net/node.point)\n"},
        {"address=21:1/100.1\nuplink=21:1/100\noutbound=/o\ninbound=/i\nbbs=\x01"
         "A\n",
         "kzd-dezi-net.cnf line 5: bbs has a control character\n"},
        {"address=21:1/100.1\nuplink=21:1/100\noutbound=/o\ninbound=/i\nbbs=\xE2\x82\xAC\n",
         "kzd-dezi-net.cnf line 5: bbs has a character that code page 437 has not, or is not "
         "UTF-8\n"},
        {"address=21:1/100.1\nuplink=21:1/100\noutbound=/o\ninbound=/i\nbbs=" +
             std::string(31, 'x') + "\n",
         "kzd-dezi-net.cnf line 5: bbs is 31 characters long; at most 30\n"},
    };
    for (const Whole& w : wholes) {
        SCOPED_TRACE(w.text);
        NetSettingsReading reading = readNetSettingsText(w.text);
        EXPECT_FALSE(reading.settings);
        EXPECT_EQ(reading.error, w.report);
    }
}

// The header as FTS-0001 lays it out, with the type 2+ fields of FSC-0039
// and FSC-0048: every field at its offset.
TEST(PacketBytes, TheHeaderCarriesThePointBothZonesTheCapabilityWordAndThePassword) {
    PacketHeader header;
    header.from = {21, 1, 100, 1};
    header.to = {21, 1, 100, 0};
    header.year = 2026;
    header.month = 12;
    header.day = 26;
    header.hour = 6;
    header.minute = 3;
    header.second = 15;
    header.password = "secret";
    const std::string bytes = packetHeaderBytes(header);
    ASSERT_EQ(bytes.size(), 58u);
    struct Field {
        const char* name;
        std::size_t at;
        std::uint16_t value;
    };
    const Field fields[] = {
        {"origNode", 0, 100},
        {"destNode", 2, 100},
        {"year", 4, 2026},
        {"month 0-11", 6, 11},
        {"day", 8, 26},
        {"hour", 10, 6},
        {"minute", 12, 3},
        {"second", 14, 15},
        {"baud", 16, 0},
        {"packet type", 18, 2},
        {"origNet", 20, 1},
        {"destNet", 22, 1},
        {"origZone (QMail)", 34, 21},
        {"destZone (QMail)", 36, 21},
        {"auxNet", 38, 0},
        {"capability word, swapped", 40, 0x0100},
        {"capability word", 44, 0x0001},
        {"origZone", 46, 21},
        {"destZone", 48, 21},
        {"origPoint", 50, 1},
        {"destPoint", 52, 0},
    };
    for (const Field& field : fields) {
        EXPECT_EQ(wordAt(bytes, field.at), field.value) << field.name;
    }
    EXPECT_EQ(bytes.substr(26, 8), std::string("secret\0\0", 8));
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[24]), 0xFE) << "product code";

    PacketReading read = readPacket(bytes + std::string(packetEnd));
    EXPECT_EQ(read.damage, "");
    ASSERT_TRUE(read.header);
    EXPECT_EQ(read.header->from, header.from);
    EXPECT_EQ(read.header->to, header.to);
    EXPECT_EQ(read.header->password, "secret");
    EXPECT_EQ(read.header->month, 12);
}

TEST(PacketBytes, OtherHeaderFormsReadAsTheirWritersMeantThem) {
    PacketHeader header;
    header.from = {21, 1, 100, 1};
    header.to = {21, 1, 101, 2};
    std::string fsc48 = packetHeaderBytes(header);
    // FSC-0048: a point's net as FFFFh, its boss's net in auxNet.
    fsc48[20] = '\xFF';
    fsc48[21] = '\xFF';
    fsc48[38] = 1;
    PacketReading read = readPacket(fsc48 + std::string(packetEnd));
    ASSERT_TRUE(read.header);
    EXPECT_EQ(read.header->from, header.from);
    // A plain type 2 header: no capability word, the QMail zones, no points.
    std::string plain = packetHeaderBytes(header);
    plain[40] = plain[41] = plain[44] = plain[45] = 0;
    read = readPacket(plain + std::string(packetEnd));
    ASSERT_TRUE(read.header);
    EXPECT_EQ(read.header->from, (FtnAddress{21, 1, 100, 0}));
    EXPECT_EQ(read.header->to, (FtnAddress{21, 1, 101, 0}));
    // A capability word whose copy does not match is not trusted.
    std::string mismatched = packetHeaderBytes(header);
    mismatched[41] = 0;
    read = readPacket(mismatched + std::string(packetEnd));
    ASSERT_TRUE(read.header);
    EXPECT_EQ(read.header->to.point, 0);
}

OutgoingLine signedLine() {
    return {"hello \x82\xC9\xB0 @X0Ewall@X07", false, "Ann Other", "26/12/2026", "06:03"};
}

TEST(WallMessage, AnEchomailMessageWithItsKludgesTextTearAndOrigin) {
    NetSettings a = readNetSettingsText(
                        "address=21:1/100.1\nuplink=21:1/100\noutbound=/o\ninbound=/i\nbbs=BBS A\n")
                        .settings.value();
    PackedMessage message =
        wallMessage(a, signedLine(), 0x2a, DateTime{2026, 12, 26, 6, 6, 3, 15, 0});
    EXPECT_EQ(message.text,
              "AREA:KZD_WALL\r"
              "\x01MSGID: 21:1/100.1 0000002a\r"
              "\x01PID: kzd-dezi " +
                  std::string(kzdVersion) +
                  "\r"
                  "\x01"
                  "CHRS: CP437 2\r"
                  "\x01KZDWALL: 1 S 26/12/2026 06:03 9:Ann Other 5:BBS A\r"
                  "hello \x82\xC9\xB0 @X0Ewall@X07\r"
                  "--- kzd-dezi " +
                  std::string(kzdVersion) +
                  "\r"
                  " * Origin: BBS A (21:1/100.1)\r");
    EXPECT_EQ(message.text.find("SEEN-BY"), std::string::npos);
    EXPECT_EQ(message.text.find("PATH"), std::string::npos);
    EXPECT_EQ(message.fromName, "Ann Other");
    EXPECT_EQ(message.toName, "All");
    EXPECT_EQ(message.dateTime, "26 Dec 26  06:03:15");
    EXPECT_EQ(message.fromNet, 1);
    EXPECT_EQ(message.fromNode, 100);
    EXPECT_EQ(message.toNode, 100);
    EXPECT_EQ(messageId(message), "21:1/100.1 0000002a");
}

// The longest handle and BBS name still make a kludge of at most 99 bytes,
// and an anonymous line carries the writer's handle nowhere.
TEST(WallMessage, TheKludgeStaysWithin99BytesAndAnAnonymousLineHasNoHandle) {
    NetSettings a = readNetSettingsText(
                        "address=21:1/100.1\nuplink=21:1/100\noutbound=/o\n"
                        "inbound=/i\nbbs=" +
                        std::string(30, 'B') + "\n")
                        .settings.value();
    OutgoingLine line = signedLine();
    line.handle = Text(std::string(30, 'H') + std::string(5, 'x'));
    for (bool anonymous : {false, true}) {
        SCOPED_TRACE(anonymous ? "anonymous" : "signed");
        line.anonymous = anonymous;
        PackedMessage message = wallMessage(a, line, 7, DateTime{2026, 12, 26, 6, 6, 3, 15, 0});
        const std::size_t start = message.text.find("\x01KZDWALL:");
        ASSERT_NE(start, std::string::npos);
        const std::size_t end = message.text.find('\r', start);
        EXPECT_LE(end - start, wallKludgeLimit);
        const std::string all = packedMessageBytes(message);
        EXPECT_EQ(all.find("HHHH") == std::string::npos, anonymous) << all;
        if (anonymous) {
            EXPECT_EQ(message.fromName, "Anonymous");
            EXPECT_NE(message.text.find("KZDWALL: 1 A 26/12/2026 06:03 0: 30:"), std::string::npos);
        }
        std::variant<IncomingLine, Refusal> back = readWallMessage(settingsOfB(), message);
        ASSERT_TRUE(std::holds_alternative<IncomingLine>(back));
        const IncomingLine& in = std::get<IncomingLine>(back);
        EXPECT_EQ(in.anonymous, anonymous);
        EXPECT_EQ(in.handle, anonymous ? "" : std::string(30, 'H'));
        EXPECT_EQ(in.bbs, std::string(30, 'B'));
    }
}

TEST(WallMessage, ReadBackAsTheLineItWas) {
    NetSettings b = settingsOfB();
    b.bbs = "BBS B";
    PackedMessage message =
        wallMessage(b, signedLine(), 0xBEEF, DateTime{2026, 12, 26, 6, 6, 3, 0, 0});
    // As a tosser passes it on: SEEN-BY and PATH added, a kludge of its own.
    message.text =
        "\x01INTL 21:1/100 21:1/101\r" + message.text + "SEEN-BY: 1/100 101\r\x01PATH: 1/101\r";
    NetSettings a;
    a.address = doorA;
    std::variant<IncomingLine, Refusal> read = readWallMessage(a, message);
    ASSERT_TRUE(std::holds_alternative<IncomingLine>(read)) << std::get<Refusal>(read).reason;
    const IncomingLine& line = std::get<IncomingLine>(read);
    EXPECT_EQ(line.text, signedLine().text);
    EXPECT_EQ(line.handle, "Ann Other");
    EXPECT_EQ(line.bbs, "BBS B");
    EXPECT_EQ(line.from, doorB);
    EXPECT_EQ(line.msgid, "21:1/101.1 0000beef");
    EXPECT_EQ(line.date, "26/12/2026");
    EXPECT_EQ(line.time, "06:03");
    EXPECT_EQ(incomingWhoLine(line),
              "  @X08Handle: @X07Ann Other    @X08Location:@X07 BBS B         @X08Date: "
              "@X0726/12/2026  @X08Time: @X0706:03");
    IncomingLine anonymous = line;
    anonymous.anonymous = true;
    EXPECT_EQ(incomingWhoLine(anonymous),
              "  @X08Handle: @X07Anonymous    @X08Location: @X07Anonymous     @X08Date: "
              "@X0726/12/2026  @X08Time: @X0706:03");
}

TEST(WallMessage, MessagesThatAreNoLineToTakeAreRefusedWithTheirReason) {
    NetSettings a;
    a.address = doorA;
    a.blocked = {{21, 1, 102, 0}};
    const std::string ok =
        "\x01MSGID: 21:1/101.1 00000001\r\x01KZDWALL: 1 S 26/12/2026 06:03 3:Ann 1:B\rtext\r";
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"hello\r", "not echomail (no AREA line)"},
        {"AREA:OTHER\r" + ok, "of the echo OTHER, not KZD_WALL"},
        {"AREA:KZD_WALL\rtext\r", "without the door's kludge: no wall line"},
        {"AREA:KZD_WALL\r\x01MSGID: 21:1/101.1 1\r\x01KZDWALL: 2 S 26/12/2026 06:03 3:Ann 1:B\rt\r",
         "with a door's kludge that cannot be read"},
        {"AREA:KZD_WALL\r\x01MSGID: 21:1/101.1 1\r\x01KZDWALL: 1 S 26/12/2026 06:03 9:Ann 1:B\rt\r",
         "with a door's kludge that cannot be read"},
        {"AREA:KZD_WALL\r\x01MSGID: 21:1/101.1 1\r\x01KZDWALL: 1 S 32/12/2026 06:03 3:Ann 1:B\rt\r",
         "with a date or time in the door's kludge that is none"},
        {"AREA:KZD_WALL\r\x01KZDWALL: 1 S 26/12/2026 06:03 3:Ann 1:B\rtext\r", "without a MSGID"},
        {"AREA:KZD_WALL\r\x01MSGID: 21:1/100.1 00000001\r\x01KZDWALL: 1 S 26/12/2026 06:03 3:Ann "
         "1:B\rt\r",
         "from this BBS's door"},
        {"AREA:KZD_WALL\r\x01MSGID: 21:1/102.5 00000001\r\x01KZDWALL: 1 S 26/12/2026 06:03 3:Ann "
         "1:B\rt\r",
         "from 21:1/102.5, which is blocked"},
        {"AREA:KZD_WALL\r" + ok.substr(0, ok.rfind("text")), "without a text"},
        {"AREA:KZD_WALL\r" + ok.substr(0, ok.rfind("text")) + "\x0c\x01\r", "with an empty text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PackedMessage message;
        message.text = c.text;
        std::variant<IncomingLine, Refusal> read = readWallMessage(a, message);
        ASSERT_TRUE(std::holds_alternative<Refusal>(read));
        EXPECT_EQ(std::get<Refusal>(read).reason, c.reason);
    }
    PackedMessage good;
    good.text = "AREA:kzd_wall\r" + ok;
    EXPECT_TRUE(std::holds_alternative<IncomingLine>(readWallMessage(a, good)))
        << "the tag is matched without regard to case";
}

TEST(PacketBytes, MessagesRoundTripAndDamageIsFoundWhereItIs) {
    PackedMessage one;
    one.fromName = "Ann";
    one.toName = "All";
    one.subject = "Wall line";
    one.dateTime = "26 Dec 26  06:03:15";
    one.text = "AREA:KZD_WALL\r\x82\xFF@X0E\r";
    PackedMessage two = one;
    two.text = "second\r";
    const std::string header = packetHeaderBytes(PacketHeader{});
    const std::string messages = packedMessageBytes(one) + packedMessageBytes(two);
    PacketReading whole = readPacket(header + messages + std::string(packetEnd));
    EXPECT_EQ(whole.damage, "");
    ASSERT_EQ(whole.messages.size(), 2u);
    EXPECT_EQ(whole.messages[0].text, one.text);
    EXPECT_EQ(whole.messages[0].fromName, "Ann");
    EXPECT_EQ(whole.messages[1].text, "second\r");

    const std::string first = packedMessageBytes(one);
    struct Case {
        std::string bytes;
        std::size_t good;  // messages still read
        std::string damage;
    };
    const Case cases[] = {
        {header.substr(0, 57), 0, "the packet header is cut off (57 bytes of 58)"},
        {"", 0, "the packet header is cut off (0 bytes of 58)"},
        {header + first, 1, "the packet ends without its end mark after 1 messages"},
        {header + first + std::string("\x02", 1), 1, "message 2 is cut off in its type"},
        {header + first + packedMessageBytes(two).substr(0, 20), 1,
         "message 2 is cut off in its header"},
        {header + first + packedMessageBytes(two).substr(0, packedMessageBytes(two).size() - 1), 1,
         "message 2 is cut off in its text (no NUL ends it)"},
        {header + first + std::string("\x03\x00", 2), 1, "message 2 is of type 3, not 2"},
        {header + first + packedMessageBytes(two).substr(0, 36) + std::string(40, 'x'), 1,
         "message 2 has a name or subject without its NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        PacketReading read = readPacket(c.bytes);
        EXPECT_EQ(read.messages.size(), c.good);
        EXPECT_EQ(read.damage, c.damage);
    }
    std::string type3 = header;
    type3[18] = 3;
    EXPECT_EQ(readPacket(type3).damage, "the packet is of type 3, not 2");
    EXPECT_FALSE(readPacket(type3).header);
}

// What shows on the wall of text from outside: no control byte, no clear,
// at most 76 bytes; colour codes and code page 437 kept.
TEST(IncomingText, CleanedToWhatTheWallMayHold) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain @X1Eyellow \x82\xC9\xFF", "plain @X1Eyellow \x82\xC9\xFF"},
        {"bell\x07 esc\x1b[2J pause\x01 del\x7F", "bell esc[2J pause del"},
        {"a @CLS@ b", "a  b"},
        {"a @cls@b", "a b"},
        {"a @ClS:A5@ b @CLS:B@ c", "a  b  c"},
        {"@CL\x01S@", ""},
        {"@CL@CLS@S@", "@CL@CLS@S@"},  // no clear token: "@CL@", "CLS", "@S@"
        {"mail me@home @CLSX@", "mail me@home @CLSX@"},
        {std::string(80, 'x'), std::string(76, 'x')},
        {std::string(70, 'x') + "@CLS:A5@", std::string(70, 'x')},
        {std::string(74, 'x') + "@X0E", std::string(74, 'x') + "@X"},
        {std::string(72, 'x') + "\x01\x02@CLS:", std::string(72, 'x') + "@CLS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const Text clean = cleanIncomingText(c.in);
        EXPECT_EQ(clean.str(), c.out);
        EXPECT_LE(clean.size(), netLineLength);
        char background = ' ';
        for (const ColourStep& step : translateColourText(clean.view(), true, background)) {
            EXPECT_NE(step.kind, ColourStep::Kind::clear);
            EXPECT_NE(step.kind, ColourStep::Kind::pause);
        }
    }
}

}  // namespace
