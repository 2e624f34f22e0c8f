// Program end, the exit chain, run-time errors and the program's environment.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/test_machine.h"

namespace {

std::string trace;
ExitProcedure firstSaved = nullptr;
ExitProcedure secondSaved = nullptr;

void firstProcedure() {
    setExitProcedure(firstSaved);
    trace += "first ";
}

void secondProcedure() {
    setExitProcedure(secondSaved);
    trace += "second ";
}

void endingProcedure() {
    setExitProcedure(secondSaved);
    trace += "ending ";
    programEnd(9);  // ending from inside the chain runs the rest of it once
}

class Program : public ::testing::Test {
protected:
    void SetUp() override { trace.clear(); }
    TestMachine machine;
};

TEST_F(Program, ExitChainRunsEachProcedureOnceMostRecentFirst) {
    firstSaved = exitProcedure();
    setExitProcedure(firstProcedure);
    secondSaved = exitProcedure();
    setExitProcedure(secondProcedure);

    EXPECT_EQ(machine.run([] { programEnd(0); }), 0);
    EXPECT_EQ(trace, "second first ");
    EXPECT_EQ(exitProcedure(), nullptr);
}

TEST_F(Program, ExitChainRunsOnARuntimeError) {
    firstSaved = exitProcedure();
    setExitProcedure(firstProcedure);
    EXPECT_EQ(machine.run([] { runtimeError(errorDiskRead, "C:\\BBS\\CONFIG.3"); }), 100);
    EXPECT_EQ(trace, "first ");
}

TEST_F(Program, EndingInsideTheChainFinishesIt) {
    firstSaved = exitProcedure();
    setExitProcedure(firstProcedure);
    secondSaved = exitProcedure();
    setExitProcedure(endingProcedure);
    EXPECT_EQ(machine.run([] { programEnd(0); }), 9);
    EXPECT_EQ(trace, "ending first ");
}

TEST_F(Program, RuntimeErrorReportNamesNumberMeaningAndFile) {
    consoleWrite("half a line");
    EXPECT_EQ(machine.run([] { runtimeError(errorFileNotFound, "C:\\BBS\\CONFIG.3"); }), 2);
    const std::string report = "Runtime error 2: File not found: C:\\BBS\\CONFIG.3";
    EXPECT_EQ(machine.screenRow(2).substr(0, report.size()), report)
        << "the report starts on a line of its own";
    ASSERT_EQ(machine.wiring.reports.size(), 1u);
    EXPECT_EQ(machine.wiring.reports[0], report);
}

TEST_F(Program, ErrorMeanings) {
    const struct {
        int number;
        const char* meaning;
    } cases[] = {
        {2, "File not found"},     {3, "Path not found"},  {4, "Too many open files"},
        {5, "File access denied"}, {33, "Lock violation"}, {100, "Disk read error"},
        {101, "Disk write error"}, {103, "File not open"}, {106, "Invalid numeric format"}};
    for (const auto& c : cases) {
        EXPECT_EQ(runtimeErrorMeaning(c.number), c.meaning) << c.number;
    }
}

TEST_F(Program, CommandLineAndEnvironment) {
    machine.wiring.params = {"7", "extra"};
    machine.wiring.env["SYSTEM"] = "C:\\BBS";
    EXPECT_EQ(paramCount(), 2);
    EXPECT_EQ(paramText(1), "7");
    EXPECT_EQ(paramText(3), "");
    EXPECT_EQ(paramText(0), "");
    EXPECT_EQ(environmentValue("SYSTEM"), "C:\\BBS");
    EXPECT_EQ(environmentValue("UNSET"), "");
}

TEST_F(Program, MemoryBlocksReportFailure) {
    machine.wiring.memoryFree = 1000;
    void* small = memoryAllocate(1000);
    EXPECT_NE(small, nullptr);
    memoryRelease(small);
    EXPECT_EQ(memoryAllocate(1001), nullptr);
}

}  // namespace
