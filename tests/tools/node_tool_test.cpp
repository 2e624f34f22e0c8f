// Runs the real kzd-dezi-node binary on scratch folders and checks the files
// it leaves byte by byte, through the BBS record layouts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doorkit/session/bbs_records.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "tests/support/program_process.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

struct Records {
    BbsConfigRecord config;
    DoorDropRecord drop;
};

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(generator));
    }
    return bytes;
}

template <class Record>
Record recordOf(const std::string& bytes) {
    Record record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
}

template <class Record>
std::string bytesOf(const Record& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The names in a folder, sorted.
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// "name: value" lines as a map.
std::map<std::string, std::string> shownFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            fields[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return fields;
}

class NodeToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kzd-node-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        bbs = root / "bbs";
        drop = root / "drop";
        fs::create_directory(bbs);
        fs::create_directory(drop);
    }

    void TearDown() override { fs::remove_all(root); }

    // Runs the tool with `arguments`; DOOR_DRIVE_x variables come only from
    // `environment`, never from the test's own.
    ProgramResult run(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {}) {
        return start(arguments, environment)->finish();
    }

    // Starts the tool as run does.
    std::unique_ptr<ProgramProcess> start(
        const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& environment = {}) {
        return std::make_unique<ProgramProcess>(
            toolProgram("kzd-dezi-node"), arguments, root,
            ProgramSetting{.leftOut = {"DOOR_DRIVE_"}, .environment = environment});
    }

    std::vector<std::string> writeArgs(int node, std::vector<std::string> options) {
        std::vector<std::string> args = {"write", bbs.string(), std::to_string(node),
                                         "--drop-dir=" + drop.string()};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    Records records(int node) {
        return {recordOf<BbsConfigRecord>(readBytes(bbs / ("CONFIG." + std::to_string(node)))),
                recordOf<DoorDropRecord>(readBytes(drop / ("SXDOOR." + std::to_string(node))))};
    }

    fs::path root, bbs, drop;
};

// One field of the round trip: the option value, how the record must hold
// it, and how show must print it.
struct FieldCase {
    std::string name;
    std::string value;
    std::function<bool(const Records&)> stored;
    std::string shown;
};

std::vector<FieldCase> everyField() {
    std::string longDir = "C:\\" + std::string(252, 'D');
    std::vector<FieldCase> cases = {
        {"dropFileDir", longDir,
         [=](const Records& r) { return r.config.dropFileDir.text() == longDir; },
         "\"" + longDir + "\""},
        {"captureDir", "C:\\SX\\xfer",
         [](const Records& r) { return r.config.captureDir.text() == "C:\\SX\\xfer"; },
         "\"C:\\SX\\x5Cxfer\""},
        {"portIrq", "255", [](const Records& r) { return r.config.portIrq == 255; }, "255"},
        {"portVectorText", "0Bh",
         [](const Records& r) { return r.config.portVectorText.text() == "0Bh"; }, "\"0Bh\""},
        {"portBaseText", "0x02F8",
         [](const Records& r) { return r.config.portBaseText.text() == "0x02F8"; }, "\"0x02F8\""},
        {"comPort", "2", [](const Records& r) { return r.config.comPort == 2; }, "2"},
        {"statusForeground", "15", [](const Records& r) { return r.config.statusForeground == 15; },
         "15"},
        {"statusBackground", "+1", [](const Records& r) { return r.config.statusBackground == 1; },
         "1"},
        {"statusPagedForeground", "142",
         [](const Records& r) { return r.config.statusPagedForeground == 142; }, "142"},
        {"localColourOff", "Yes", [](const Records& r) { return r.config.localColourOff.raw == 1; },
         "true"},
    };
    for (int k = 1; k <= BbsConfigRecord::macroCount; ++k) {
        std::string text = "Macro " + std::to_string(k) + " text";
        if (k == 1) {
            text = "Hi \x01 caf\xE9";
        } else if (k == 20) {
            text = std::string(65, 'm');
        }
        std::string shown = k == 1 ? "\"Hi \\x01 caf\\xE9\"" : "\"" + text + "\"";
        cases.push_back(
            {"macro" + std::to_string(k), text,
             [=](const Records& r) { return r.config.sysopMacros[k - 1].text() == text; }, shown});
    }
    std::string handle(30, 'H');
    std::vector<FieldCase> dropCases = {
        {"handle", handle, [=](const Records& r) { return r.drop.handle.text() == handle; },
         "\"" + handle + "\""},
        {"location", "Gate \x7F 9\\",
         [](const Records& r) { return r.drop.location.text() == "Gate \x7F 9\\"; },
         "\"Gate \\x7F 9\\\""},
        {"conferenceAccess", "ABCDEFGHIJK",
         [](const Records& r) { return r.drop.conferenceAccess.text() == "ABCDEFGHIJK"; },
         "\"ABCDEFGHIJK\""},
        {"securityLevel", "255", [](const Records& r) { return r.drop.securityLevel == 255; },
         "255"},
        {"uploadCount", "-2147483648",
         [](const Records& r) { return r.drop.uploadCount == -2147483647 - 1; }, "-2147483648"},
        {"downloadCount", "2147483647",
         [](const Records& r) { return r.drop.downloadCount == 2147483647; }, "2147483647"},
        {"uploadTotal", "0.1", [](const Records& r) { return r.drop.uploadTotal == 0.1; }, "0.1"},
        {"downloadTotal", "-1.5e300",
         [](const Records& r) { return r.drop.downloadTotal == -1.5e300; }, "-1.5e+300"},
        {"secondsLeft", "3600", [](const Records& r) { return r.drop.secondsLeft == 3600; },
         "3600"},
        {"sysopChatted", "true", [](const Records& r) { return r.drop.sysopChatted.raw == 1; },
         "true"},
        {"carrierLost", "TRUE", [](const Records& r) { return r.drop.carrierLost.raw == 1; },
         "true"},
        {"flagS", "1", [](const Records& r) { return r.drop.flagS.raw == 1; }, "true"},
        {"flagC", "yes", [](const Records& r) { return r.drop.flagC.raw == 1; }, "true"},
        {"statusLineOn", "True", [](const Records& r) { return r.drop.statusLineOn.raw == 1; },
         "true"},
        {"captureOn", "YES", [](const Records& r) { return r.drop.captureOn.raw == 1; }, "true"},
        {"flagF", "1", [](const Records& r) { return r.drop.flagF.raw == 1; }, "true"},
        {"chatRequested", "yes", [](const Records& r) { return r.drop.chatRequested.raw == 1; },
         "true"},
        {"graphics", "RIP", [](const Records& r) { return r.drop.graphics.text() == "RIP"; },
         "\"RIP\""},
        {"localMode", "true", [](const Records& r) { return r.drop.localMode.raw == 1; }, "true"},
        {"baudRate", "38400", [](const Records& r) { return r.drop.baudRate == 38400; }, "38400"},
    };
    cases.insert(cases.end(), dropCases.begin(), dropCases.end());
    return cases;
}

using NodeToolRoundTrip = NodeToolTest;

TEST_F(NodeToolRoundTrip, WritesEveryFieldWhereTheRecordKeepsItAndShowsIt) {
    std::vector<std::string> options;
    for (const FieldCase& c : everyField()) {
        options.push_back("--" + c.name + "=" + c.value);
    }
    ProgramResult written = run(writeArgs(7, options));
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(readBytes(bbs / "CONFIG.7").size(), configRecordSize);
    EXPECT_EQ(readBytes(drop / "SXDOOR.7").size(), dropRecordSize);

    Records stored = records(7);
    for (const FieldCase& c : everyField()) {
        EXPECT_TRUE(c.stored(stored)) << c.name << " does not hold " << c.value;
    }

    ProgramResult shown = run({"show", bbs.string(), "7", "--drop-dir=" + drop.string()});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    std::map<std::string, std::string> fields = shownFields(shown.out);
    std::set<std::string> expectedNames = {"configFile", "dropFile"};
    for (const FieldCase& c : everyField()) {
        EXPECT_EQ(fields[c.name], c.shown) << c.name;
        expectedNames.insert(c.name);
    }
    std::set<std::string> shownNames;
    for (const auto& [name, value] : fields) {
        shownNames.insert(name);
    }
    EXPECT_EQ(shownNames, expectedNames);
    EXPECT_EQ(fields["configFile"], (bbs / "CONFIG.7").string() + " (10000 bytes)");
    EXPECT_EQ(fields["dropFile"], (drop / "SXDOOR.7").string() + " (1453 bytes)");
}

// "--FIELD VALUE" is "--FIELD=VALUE", a value that starts with a dash or
// holds an "=" included, and so is "--drop-dir FOLDER".
TEST_F(NodeToolRoundTrip, AValueAsTheNextArgumentIsTheSameValue) {
    std::vector<std::string> joined;
    std::vector<std::string> apart = {"write", bbs.string(), "8", "--drop-dir", drop.string()};
    for (const FieldCase& c : everyField()) {
        joined.push_back("--" + c.name + "=" + c.value);
        apart.push_back("--" + c.name);
        apart.push_back(c.value);
    }
    ProgramResult written = run(writeArgs(7, joined));
    ASSERT_EQ(written.exitCode, 0) << written.err;
    written = run(apart);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    written = run(writeArgs(9, {"--location", "a=b"}));
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(records(9).drop.location.text(), "a=b");
    EXPECT_EQ(readBytes(bbs / "CONFIG.8"), readBytes(bbs / "CONFIG.7"));
    EXPECT_EQ(readBytes(drop / "SXDOOR.8"), readBytes(drop / "SXDOOR.7"));
}

TEST_F(NodeToolRoundTrip, HelpNamesEveryField) {
    ProgramResult help = run({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    for (const FieldCase& c : everyField()) {
        EXPECT_NE(help.out.find("--" + c.name + "="), std::string::npos) << c.name;
    }
}

// What show prints for bytes only a BBS (or a damaged file) would leave.
struct ShowCase {
    const char* what;
    std::function<void(Records&)> setUp;
    std::string field;
    std::string shown;
};

TEST_F(NodeToolRoundTrip, ShowsWhatTheBbsWroteAsItIs) {
    const ShowCase cases[] = {
        {"length byte beyond the field",
         [](Records& r) {
             std::memset(r.drop.handle.chars, 'A', sizeof r.drop.handle.chars);
             r.drop.handle.length = 40;
         },
         "handle", "\"" + std::string(30, 'A') + "\" (length byte 40, room for 30)"},
        {"boolean byte other than 1", [](Records& r) { r.drop.flagF.raw = 7; }, "flagF",
         "true (byte 07h)"},
        {"bytes after the length are not shown",
         [](Records& r) {
             r.drop.graphics.set("AN");
             r.drop.graphics.chars[2] = 'Z';
         },
         "graphics", "\"AN\""},
        {"control and code page 437 bytes",
         [](Records& r) { r.config.captureDir.set(std::string_view("\x00\x1B[\xB0\"\\", 6)); },
         "captureDir", "\"\\x00\\x1B[\\xB0\"\\\""},
        {"negative whole numbers", [](Records& r) { r.drop.secondsLeft = -90; }, "secondsLeft",
         "-90"},
    };
    for (const ShowCase& c : cases) {
        Records r{};
        c.setUp(r);
        writeBytes(bbs / "CONFIG.3", bytesOf(r.config));
        writeBytes(drop / "SXDOOR.3", bytesOf(r.drop));
        ProgramResult shown = run({"show", bbs.string(), "3", "--drop-dir=" + drop.string()});
        ASSERT_EQ(shown.exitCode, 0) << c.what << ": " << shown.err;
        EXPECT_EQ(shownFields(shown.out)[c.field], c.shown) << c.what;
    }
}

using NodeToolCreate = NodeToolTest;

TEST_F(NodeToolCreate, MissingFilesStartAsZeroBytesNamedByDecimalNode) {
    ProgramResult written = run(writeArgs(12, {"--comPort=1", "--handle=Ann"}));
    ASSERT_EQ(written.exitCode, 0) << written.err;

    EXPECT_EQ(listing(bbs), std::set<std::string>{"CONFIG.12"});
    EXPECT_EQ(listing(drop), std::set<std::string>{"SXDOOR.12"});

    BbsConfigRecord config{};
    config.comPort = 1;
    EXPECT_EQ(readBytes(bbs / "CONFIG.12"), bytesOf(config));
    DoorDropRecord dropRecord{};
    dropRecord.handle.set("Ann");
    EXPECT_EQ(readBytes(drop / "SXDOOR.12"), bytesOf(dropRecord));
}

// An edit of an existing pair: the options, and the same change made to the
// records by hand.
struct EditCase {
    std::vector<std::string> options;
    std::function<void(Records&)> change;
};

using NodeToolEdit = NodeToolTest;

TEST_F(NodeToolEdit, KeepsEveryByteNoOptionNames) {
    const EditCase cases[] = {
        {{"--handle=Bo"}, [](Records& r) { r.drop.handle.set("Bo"); }},
        {{"--location="}, [](Records& r) { r.drop.location.set(""); }},
        {{"--macro20=x"}, [](Records& r) { r.config.sysopMacros[19].set("x"); }},
        {{"--dropFileDir=D:\\IN\\"}, [](Records& r) { r.config.dropFileDir.set("D:\\IN\\"); }},
        {{"--secondsLeft=-7"}, [](Records& r) { r.drop.secondsLeft = -7; }},
        {{"--downloadTotal=2.25"}, [](Records& r) { r.drop.downloadTotal = 2.25; }},
        {{"--comPort=3"}, [](Records& r) { r.config.comPort = 3; }},
        {{"--flagC=no"}, [](Records& r) { r.drop.flagC = false; }},
        {{"--localColourOff=false"}, [](Records& r) { r.config.localColourOff = false; }},
        {{"--statusLineOn=0", "--captureOn=1"},
         [](Records& r) {
             r.drop.statusLineOn = false;
             r.drop.captureOn = true;
         }},
        {{"--portBaseText=2F8", "--baudRate=2400", "--uploadCount=5"},
         [](Records& r) {
             r.config.portBaseText.set("2F8");
             r.drop.baudRate = 2400;
             r.drop.uploadCount = 5;
         }},
    };
    unsigned seed = 1;
    for (const EditCase& c : cases) {
        std::string label = testing::PrintToString(c.options);
        std::string configBefore = randomBytes(configRecordSize + 123, seed++);
        std::string dropBefore = randomBytes(dropRecordSize, seed++);
        // Booleans set to false must start out true for the edit to show.
        configBefore[offsetof(BbsConfigRecord, localColourOff)] = '\x01';
        for (std::size_t offset :
             {offsetof(DoorDropRecord, flagC), offsetof(DoorDropRecord, statusLineOn)}) {
            dropBefore[offset] = '\x01';
        }
        writeBytes(bbs / "CONFIG.2", configBefore);
        writeBytes(drop / "SXDOOR.2", dropBefore);

        Records expected{recordOf<BbsConfigRecord>(configBefore),
                         recordOf<DoorDropRecord>(dropBefore)};
        c.change(expected);
        std::string configExpected =
            bytesOf(expected.config) + configBefore.substr(configRecordSize);
        std::string dropExpected = bytesOf(expected.drop);
        ASSERT_TRUE(configExpected != configBefore || dropExpected != dropBefore) << label;

        ProgramResult written = run(writeArgs(2, c.options));
        ASSERT_EQ(written.exitCode, 0) << label << ": " << written.err;
        EXPECT_EQ(readBytes(bbs / "CONFIG.2"), configExpected) << label;
        EXPECT_EQ(readBytes(drop / "SXDOOR.2"), dropExpected) << label;
    }
}

TEST_F(NodeToolEdit, ConfigLongerThanItsRecordKeepsItsTail) {
    std::string before = randomBytes(configRecordSize + 4096, 99);
    writeBytes(bbs / "CONFIG.5", before);

    ProgramResult written = run(writeArgs(5, {"--statusForeground=9"}));
    ASSERT_EQ(written.exitCode, 0) << written.err;

    std::string after = readBytes(bbs / "CONFIG.5");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(configRecordSize), before.substr(configRecordSize));
    EXPECT_EQ(static_cast<unsigned char>(after[offsetof(BbsConfigRecord, statusForeground)]), 9);

    ProgramResult shown = run({"show", bbs.string(), "5", "--drop-dir=" + drop.string()});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shownFields(shown.out)["configFile"], (bbs / "CONFIG.5").string() + " (14096 bytes)");
}

TEST_F(NodeToolEdit, ReplacesTheFileBehindASymlinkAndKeepsItsMode) {
    fs::path shared = root / "shared";
    fs::create_directory(shared);
    std::string before = randomBytes(configRecordSize, 7);
    writeBytes(shared / "CONFIG.1", before);
    ::chmod((shared / "CONFIG.1").c_str(), 0640);
    fs::create_symlink(shared / "CONFIG.1", bbs / "CONFIG.1");

    ProgramResult written = run(writeArgs(1, {"--portIrq=4"}));
    ASSERT_EQ(written.exitCode, 0) << written.err;

    EXPECT_TRUE(fs::is_symlink(bbs / "CONFIG.1"));
    std::string after = readBytes(shared / "CONFIG.1");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[offsetof(BbsConfigRecord, portIrq)], 4);
    EXPECT_EQ(fs::status(shared / "CONFIG.1").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(listing(shared), std::set<std::string>{"CONFIG.1"});
    EXPECT_EQ(listing(bbs), std::set<std::string>{"CONFIG.1"});
}

TEST_F(NodeToolEdit, WaitsForTheDoorsLockAndChangesWhatTheDoorWrote) {
    writeBytes(bbs / "CONFIG.2", randomBytes(configRecordSize, 11));
    DoorDropRecord bbsRecord = recordOf<DoorDropRecord>(randomBytes(dropRecordSize, 12));
    writeBytes(drop / "SXDOOR.2", bytesOf(bbsRecord));

    // The door on node 2 is writing its drop file back when the sysop runs
    // the tool on the same node.
    FileLock door;
    ASSERT_FALSE(door.acquire((drop / "SXDOOR.2").string(), hostLockWaiting()).has_value());
    std::unique_ptr<ProgramProcess> tool = start(writeArgs(2, {"--securityLevel=9"}));
    // The tool opens the drop file only to take its lock, before it reads it.
    while (!hasOpen(tool->pid(), drop / "SXDOOR.2")) {
        ASSERT_TRUE(tool->running()) << "the tool ended without waiting";
        ::usleep(1000);
    }
    DoorDropRecord doorRecord = bbsRecord;
    doorRecord.secondsLeft = 77;
    FileReplacer replacer;
    ASSERT_FALSE(replacer.stage(door, bytesOf(doorRecord)).has_value());
    ASSERT_FALSE(replacer.commit().has_value());
    door.release();

    ProgramResult written = tool->finish();
    ASSERT_EQ(written.exitCode, 0) << written.err;
    DoorDropRecord expected = doorRecord;
    expected.securityLevel = 9;
    EXPECT_EQ(readBytes(drop / "SXDOOR.2"), bytesOf(expected));
}

// A command the tool must refuse. "{bbs}" and "{drop}" in the arguments stand
// for the test's folders. A wrong command line exits with 64, EX_USAGE, as
// the manual page says; a folder that is not there with 1.
struct RefusedCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string message;
    int exitCode = 64;
};

using NodeToolRefuses = NodeToolTest;

TEST_F(NodeToolRefuses, BadInputWithAMessageAndWritesNothing) {
    std::string tooLongHandle(31, 'h');
    const RefusedCase cases[] = {
        {"unknown field", {"write", "{bbs}", "1", "--handel=Ann"}, "unknown option --handel"},
        {"field name in the wrong case",
         {"write", "{bbs}", "1", "--securitylevel=5"},
         "did you mean --securityLevel"},
        {"string too long",
         {"write", "{bbs}", "1", "--handle=" + tooLongHandle},
         "31 characters long; the field holds 30"},
        {"macro too long",
         {"write", "{bbs}", "1", "--macro5=" + std::string(66, 'm')},
         "the field holds 65"},
        {"byte above 255", {"write", "{bbs}", "1", "--securityLevel=256"}, "from 0 to 255"},
        {"negative byte", {"write", "{bbs}", "1", "--comPort=-1"}, "from 0 to 255"},
        {"32-bit overflow",
         {"write", "{bbs}", "1", "--baudRate=2147483648"},
         "from -2147483648 to 2147483647"},
        {"32-bit underflow",
         {"write", "{bbs}", "1", "--uploadCount=-2147483649"},
         "from -2147483648 to 2147483647"},
        {"trailing junk", {"write", "{bbs}", "1", "--secondsLeft=12abc"}, "whole number"},
        {"real that is not a number",
         {"write", "{bbs}", "1", "--uploadTotal=lots"},
         "not a finite real number"},
        {"infinite real", {"write", "{bbs}", "1", "--uploadTotal=inf"}, "not a finite real number"},
        {"boolean word", {"write", "{bbs}", "1", "--localMode=maybe"}, "true/false"},
        {"option without a value",
         {"write", "{bbs}", "1", "--drop-dir={drop}", "--handle"},
         "--handle needs a value"},
        {"folder option without a value",
         {"write", "{bbs}", "1", "--handle=Ann", "--drop-dir"},
         "--drop-dir needs a value"},
        {"field given twice",
         {"write", "{bbs}", "1", "--comPort=1", "--comPort=2"},
         "more than once"},
        {"good option before a bad one",
         {"write", "{bbs}", "1", "--handle=Ok", "--securityLevel=999"},
         "from 0 to 255"},
        {"node 0",
         {"write", "{bbs}", "0", "--handle=Ann"},
         "node \"0\" is not a number from 1 to 255"},
        {"node 256", {"write", "{bbs}", "256"}, "node \"256\""},
        {"node with letters", {"write", "{bbs}", "1x"}, "node \"1x\""},
        {"negative node", {"write", "{bbs}", "-1"}, "node \"-1\""},
        {"missing node", {"write", "{bbs}"}, "needs BBSDIR and NODE"},
        {"unknown command", {"wrte", "{bbs}", "1"}, "unknown command"},
        {"show with a field",
         {"show", "{bbs}", "1", "--handle=Ann"},
         "show takes no field options"},
        {"missing BBS folder",
         {"write", "{bbs}/nowhere", "1", "--handle=Ann"},
         "does not exist",
         1},
        {"missing drop folder",
         {"write", "{bbs}", "1", "--drop-dir={drop}/nowhere", "--handle=Ann"},
         "drop file folder",
         1},
    };
    std::string configBefore = randomBytes(configRecordSize + 10, 5);
    std::string dropBefore = randomBytes(dropRecordSize, 6);
    writeBytes(bbs / "CONFIG.1", configBefore);
    writeBytes(drop / "SXDOOR.1", dropBefore);
    std::set<std::string> bbsBefore = listing(bbs);
    std::set<std::string> dropListingBefore = listing(drop);

    for (const RefusedCase& c : cases) {
        std::vector<std::string> args;
        for (std::string arg : c.arguments) {
            for (auto [placeholder, folder] :
                 {std::pair{"{bbs}", bbs}, std::pair{"{drop}", drop}}) {
                std::size_t at = arg.find(placeholder);
                if (at != std::string::npos) {
                    arg.replace(at, std::strlen(placeholder), folder.string());
                }
            }
            args.push_back(arg);
        }
        // Without --drop-dir the drop file's folder is the drop folder.
        bool hasDropDir = false;
        for (const std::string& arg : args) {
            hasDropDir = hasDropDir || arg.rfind("--drop-dir", 0) == 0;
        }
        if (!hasDropDir) {
            args.push_back("--drop-dir=" + drop.string());
        }

        ProgramResult result = run(args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
        EXPECT_NE(result.err.find(c.message), std::string::npos)
            << c.what << ": stderr was: " << result.err;
        EXPECT_EQ(readBytes(bbs / "CONFIG.1"), configBefore) << c.what;
        EXPECT_EQ(readBytes(drop / "SXDOOR.1"), dropBefore) << c.what;
        EXPECT_EQ(listing(bbs), bbsBefore) << c.what;
        EXPECT_EQ(listing(drop), dropListingBefore) << c.what;
        EXPECT_FALSE(fs::exists(bbs / "nowhere")) << c.what;
    }
}

TEST_F(NodeToolRefuses, FilesShorterThanTheirRecordSayingHowLong) {
    struct ShortCase {
        std::size_t configLength;
        std::size_t dropLength;
        std::string message;
    };
    const ShortCase cases[] = {
        {configRecordSize - 1, dropRecordSize, "CONFIG.8 is 9999 bytes long"},
        {0, dropRecordSize, "CONFIG.8 is 0 bytes long"},
        {configRecordSize, 1000, "SXDOOR.8 is 1000 bytes long"},
    };
    for (const ShortCase& c : cases) {
        std::string configBefore = randomBytes(c.configLength, 1);
        std::string dropBefore = randomBytes(c.dropLength, 2);
        writeBytes(bbs / "CONFIG.8", configBefore);
        writeBytes(drop / "SXDOOR.8", dropBefore);
        for (const char* action : {"show", "write"}) {
            ProgramResult result = run({action, bbs.string(), "8", "--drop-dir=" + drop.string()});
            EXPECT_EQ(result.exitCode, 1) << action << " " << c.message;
            EXPECT_NE(result.err.find(c.message), std::string::npos)
                << action << ": stderr was: " << result.err;
            EXPECT_TRUE(result.out.empty()) << action << ": " << result.out;
        }
        EXPECT_EQ(readBytes(bbs / "CONFIG.8"), configBefore);
        EXPECT_EQ(readBytes(drop / "SXDOOR.8"), dropBefore);
    }
}

TEST_F(NodeToolRefuses, ShowOfAMissingFile) {
    ProgramResult result = run({"show", bbs.string(), "9", "--drop-dir=" + drop.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("CONFIG.9 does not exist"), std::string::npos) << result.err;
    EXPECT_TRUE(listing(bbs).empty());
}

using NodeToolDropFolder = NodeToolTest;

TEST_F(NodeToolDropFolder, FollowsDropFileDirThroughTheDriveMapping) {
    fs::path drive = root / "cdrive";
    fs::create_directories(drive / "NODES" / "ONE");
    std::map<std::string, std::string> environment = {{"DOOR_DRIVE_C", drive.string()}};

    ProgramResult created =
        run({"write", bbs.string(), "4", "--dropFileDir=C:\\NODES\\ONE\\", "--handle=Ann"},
            environment);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    fs::path dropFile = drive / "NODES" / "ONE" / "SXDOOR.4";
    ASSERT_TRUE(fs::exists(dropFile));
    EXPECT_EQ(listing(drive / "NODES" / "ONE"), std::set<std::string>{"SXDOOR.4"});
    EXPECT_TRUE(listing(drop).empty());

    // A later edit finds the drop file through the stored dropFileDir.
    ProgramResult edited = run({"write", bbs.string(), "4", "--securityLevel=9"}, environment);
    ASSERT_EQ(edited.exitCode, 0) << edited.err;
    DoorDropRecord record = recordOf<DoorDropRecord>(readBytes(dropFile));
    EXPECT_EQ(record.handle.text(), "Ann");
    EXPECT_EQ(record.securityLevel, 9);

    ProgramResult shown = run({"show", bbs.string(), "4"}, environment);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    std::map<std::string, std::string> fields = shownFields(shown.out);
    EXPECT_EQ(fields["dropFile"], dropFile.string() + " (1453 bytes)");
    EXPECT_EQ(fields["securityLevel"], "9");
}

TEST_F(NodeToolDropFolder, FindsFolderAndFilesWhateverTheirLetterCase) {
    fs::path drive = root / "cdrive";
    fs::create_directories(drive / "nodes" / "two");
    std::string dropBefore = randomBytes(dropRecordSize, 3);
    writeBytes(drive / "nodes" / "two" / "sxdoor.6", dropBefore);
    BbsConfigRecord config{};
    config.dropFileDir.set("c:\\NODES\\TWO");
    writeBytes(bbs / "config.6", bytesOf(config));

    ProgramResult edited =
        run({"write", bbs.string(), "6", "--graphics=ANS"}, {{"DOOR_DRIVE_C", drive.string()}});
    ASSERT_EQ(edited.exitCode, 0) << edited.err;

    EXPECT_EQ(listing(bbs), std::set<std::string>{"config.6"});
    EXPECT_EQ(listing(drive / "nodes" / "two"), std::set<std::string>{"sxdoor.6"});
    DoorDropRecord expected = recordOf<DoorDropRecord>(dropBefore);
    expected.graphics.set("ANS");
    EXPECT_EQ(readBytes(drive / "nodes" / "two" / "sxdoor.6"), bytesOf(expected));
}

TEST_F(NodeToolDropFolder, EditsTheCaseVariantTheDoorReads) {
    // Neither file exists in its exact case, and each has three variants.
    const std::vector<std::string> configNames = {"coNFIG.5", "config.5", "Config.5"};
    const std::vector<std::string> dropNames = {"sxDOOR.5", "SxDoor.5", "sxdoor.5"};
    fs::path nodeFolder = root / "node";
    fs::create_directory(nodeFolder);

    TestMachine machine;
    machine.wiring.env["DOOR_DRIVE_C"] = root.string();

    // The drop file's folder named by the configuration, or on the command line.
    for (std::vector<std::string> dropFolder :
         {std::vector<std::string>{},
          std::vector<std::string>{"--drop-dir=" + nodeFolder.string()}}) {
        SCOPED_TRACE(testing::PrintToString(dropFolder));
        std::map<fs::path, std::string> before;
        unsigned seed = 20;
        for (const std::string& name : configNames) {
            BbsConfigRecord config =
                recordOf<BbsConfigRecord>(randomBytes(configRecordSize, seed++));
            config.dropFileDir.set("C:\\NODE");
            before[bbs / name] = bytesOf(config);
        }
        for (const std::string& name : dropNames) {
            before[nodeFolder / name] = randomBytes(dropRecordSize, seed++);
        }
        for (const auto& [path, bytes] : before) {
            writeBytes(path, bytes);
        }

        // The files the door reads for SYSTEM=C:\BBS on node 5.
        fs::path doorConfig = hostPath("C:\\BBS\\CONFIG.5");
        fs::path doorDrop = hostPath("C:\\NODE\\SXDOOR.5");
        EXPECT_EQ(doorConfig, bbs / "Config.5");
        EXPECT_EQ(doorDrop, nodeFolder / "SxDoor.5");

        std::vector<std::string> args = {"write", bbs.string(), "5", "--comPort=2",
                                         "--securityLevel=77"};
        args.insert(args.end(), dropFolder.begin(), dropFolder.end());
        ProgramResult edited = run(args, {{"DOOR_DRIVE_C", root.string()}});
        ASSERT_EQ(edited.exitCode, 0) << edited.err;
        for (const auto& [path, bytes] : before) {
            SCOPED_TRACE(path.string());
            std::string after = readBytes(path);
            if (path == doorConfig) {
                EXPECT_EQ(recordOf<BbsConfigRecord>(after).comPort, 2);
            } else if (path == doorDrop) {
                EXPECT_EQ(recordOf<DoorDropRecord>(after).securityLevel, 77);
            } else {
                EXPECT_TRUE(after == bytes) << "a file the door does not read is left alone";
            }
        }
        EXPECT_EQ(listing(bbs), std::set<std::string>(configNames.begin(), configNames.end()));
        EXPECT_EQ(listing(nodeFolder), std::set<std::string>(dropNames.begin(), dropNames.end()));
    }
}

TEST_F(NodeToolDropFolder, RefusesADriveNoVariableMapsOrAnEmptyDropFileDir) {
    BbsConfigRecord config{};
    config.dropFileDir.set("E:\\NODE");
    std::string configBefore = bytesOf(config);
    writeBytes(bbs / "CONFIG.3", configBefore);

    ProgramResult unmapped =
        run({"write", bbs.string(), "3", "--handle=Ann"}, {{"DOOR_DRIVE_C", root.string()}});
    EXPECT_EQ(unmapped.exitCode, 1);
    EXPECT_NE(unmapped.err.find("DOOR_DRIVE_E"), std::string::npos) << unmapped.err;

    ProgramResult empty = run({"write", bbs.string(), "3", "--dropFileDir=", "--handle=Ann"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("dropFileDir is empty"), std::string::npos) << empty.err;

    EXPECT_EQ(readBytes(bbs / "CONFIG.3"), configBefore);
    EXPECT_EQ(listing(bbs), std::set<std::string>{"CONFIG.3"});
}

}  // namespace
