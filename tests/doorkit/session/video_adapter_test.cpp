// Which adapter the video writer takes the machine for, from what the video
// BIOS answers, and the snow check's wait for retrace on the colour graphics
// adapter, watched on the display status port.
//
// The emulated PC is a VGA. Here the door's video BIOS calls are answered as
// another adapter's BIOS answers them: the test program is linked with
// --wrap for videoBios (see CMakeLists.txt), so that the door kit's calls
// come to wrappedVideoBios below, which answers as `installedBios` when one
// is installed and passes the call on to the machine otherwise.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "doorkit/session/video_writer.h"
#include "platform/platform.h"
#include "tests/support/test_machine.h"

namespace {

constexpr std::uint8_t colourTextMode = 3;
constexpr std::uint8_t monochromeTextMode = 7;
// Status bits of port 3DAh.
constexpr std::uint8_t displayDisabled = 0x01;
constexpr std::uint8_t verticalRetrace = 0x08;

// A video BIOS as the adapters answer it: which of the calls the door makes
// it knows, and what it says.
struct AdapterBios {
    std::uint8_t mode;
    // Function 1Ch, the state buffer's size: a VGA's.
    bool answersStateSize;
    // Function 12h with BL 32h, video addressing: an MCGA's or a VGA's.
    bool answersAddressing;
    // Function 12h with BL 10h, the EGA information: BH 0 for a colour
    // display, 1 for a monochrome one; none from a BIOS without it.
    std::optional<std::uint8_t> egaDisplay;
};

const AdapterBios* installedBios = nullptr;

void answerAs(const AdapterBios& bios, VideoRegisters& r) {
    using namespace videoFunction;
    switch (r.ah()) {
        case getMode: r.ax = static_cast<std::uint16_t>(80 << 8 | bios.mode); break;
        case stateSaveRestore:
            if (bios.answersStateSize && r.al() == 0) {
                r.ax = static_cast<std::uint16_t>((r.ax & 0xFF00) | stateSaveRestore);
                r.bx = 0x000C;
            }
            break;
        case alternateSelect:
            if (r.bl() == videoAddressing && bios.answersAddressing) {
                r.ax = static_cast<std::uint16_t>((r.ax & 0xFF00) | alternateSelect);
            } else if (r.bl() == egaInformation && bios.egaDisplay) {
                r.bx = static_cast<std::uint16_t>(*bios.egaDisplay << 8 | 0x03);  // 256 KB
                r.cx = 0x0009;                                                    // the switches
            }
            break;
        default: break;
    }
}

}  // namespace

// The two names --wrap gives the door's videoBios(VideoRegisters&); the
// linker makes them, reserved or not.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" void __real__Z9videoBiosR14VideoRegisters(VideoRegisters& registers);
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" void __wrap__Z9videoBiosR14VideoRegisters(VideoRegisters& registers) {
    if (installedBios) {
        answerAs(*installedBios, registers);
    } else {
        __real__Z9videoBiosR14VideoRegisters(registers);
    }
}

namespace {

// A machine whose video BIOS answers as `install` says; the video writer's
// choices are back at their starting values afterwards.
class VideoAdapter : public ::testing::Test {
protected:
    ~VideoAdapter() override {
        installedBios = nullptr;
        videoSegment = colourVideoSegment;
        snowCheck = 0;
    }
    void install(const AdapterBios& bios) { installedBios = &bios; }

    TestMachine machine;
};

struct AdapterCase {
    const char* what;
    AdapterBios bios;
    AdapterType adapter;
    std::uint16_t segment;
    std::uint8_t snowCheck;
};

TEST_F(VideoAdapter, EachAdapterIsToldFromWhatItsBiosAnswers) {
    const AdapterCase cases[] = {
        {"a VGA", {colourTextMode, true, true, 0}, AdapterType::vga, colourVideoSegment, 0},
        {"an MCGA", {colourTextMode, false, true, {}}, AdapterType::mcga, colourVideoSegment, 0},
        {"an EGA on a colour display",
         {colourTextMode, false, false, 0},
         AdapterType::ega,
         colourVideoSegment,
         0},
        {"an EGA on a monochrome display",
         {monochromeTextMode, false, false, 1},
         AdapterType::ega,
         monoVideoSegment,
         0},
        // Two adapters in one machine: the EGA is not the one in use.
        {"an MDA in use beside an EGA on a colour display",
         {monochromeTextMode, false, false, 0},
         AdapterType::mda,
         monoVideoSegment,
         0},
        {"a CGA in use beside an EGA on a monochrome display",
         {colourTextMode, false, false, 1},
         AdapterType::cga,
         colourVideoSegment,
         1},
        {"an EGA information answer no EGA gives",
         {colourTextMode, false, false, 2},
         AdapterType::cga,
         colourVideoSegment,
         1},
        {"a CGA", {colourTextMode, false, false, {}}, AdapterType::cga, colourVideoSegment, 1},
        {"an MDA", {monochromeTextMode, false, false, {}}, AdapterType::mda, monoVideoSegment, 0},
    };
    for (const AdapterCase& c : cases) {
        SCOPED_TRACE(c.what);
        install(c.bios);
        videoInit();
        EXPECT_EQ(detectAdapter(), c.adapter);
        EXPECT_EQ(videoSegment, c.segment);
        EXPECT_EQ(snowCheck, c.snowCheck);
    }
}

// Stands alone on the I/O bus as the colour adapter's status port (3DAh):
// the display shows `start` once and then `cycle` over and over, one status
// a read. Every read is noted with how many of the cells of `expected`,
// stored from `offset` on, the writer had stored by then.
class DisplayStatusSpy : public IoDevice {
public:
    DisplayStatusSpy(Pc& pc, std::vector<std::uint8_t> start, std::vector<std::uint8_t> cycle,
                     std::uint16_t offset, std::vector<std::uint16_t> expected)
        : pc_(pc),
          start_(std::move(start)),
          cycle_(std::move(cycle)),
          offset_(offset),
          expected_(std::move(expected)) {
        // The machine's own status port is not ours to detach: the spy gets
        // a bus of its own, with nothing else on it.
        pc_.io = IoBus();
        pc_.io.attach(colourStatusPort, 1, this);
    }

    std::uint8_t read(std::uint16_t port) override {
        EXPECT_EQ(port, colourStatusPort);
        const std::size_t n = reads.size();
        const std::uint8_t status =
            n < start_.size() ? start_[n] : cycle_[(n - start_.size()) % cycle_.size()];
        reads.push_back({status, cellsStored()});
        return status;
    }
    void write(std::uint16_t, std::uint8_t) override { ADD_FAILURE() << "a write to 3DAh"; }

    struct Read {
        std::uint8_t status;
        std::size_t cellsStoredBefore;
    };
    std::vector<Read> reads;

    // The statuses read while `cell` (0-based) waited to be stored.
    std::vector<std::uint8_t> waitBefore(std::size_t cell) const {
        std::vector<std::uint8_t> statuses;
        for (const Read& r : reads) {
            if (r.cellsStoredBefore == cell) {
                statuses.push_back(r.status);
            }
        }
        return statuses;
    }

private:
    std::size_t cellsStored() const {
        std::size_t stored = 0;
        while (stored < expected_.size() && pc_.video.load(static_cast<std::uint16_t>(
                                                offset_ + 2 * stored)) == expected_[stored]) {
            ++stored;
        }
        return stored;
    }

    Pc& pc_;
    std::vector<std::uint8_t> start_;
    std::vector<std::uint8_t> cycle_;
    std::uint16_t offset_;
    std::vector<std::uint16_t> expected_;
};

std::string shown(const std::vector<std::uint8_t>& statuses) {
    std::string text;
    for (std::uint8_t s : statuses) {
        text += std::to_string(s) + " ";
    }
    return text;
}

// The cells of `text` in `attribute`, as video memory holds them.
std::vector<std::uint16_t> cellsOf(const std::string& text, std::uint8_t attribute) {
    std::vector<std::uint16_t> cells;
    for (char c : text) {
        cells.push_back(static_cast<std::uint16_t>(attribute << 8 | static_cast<std::uint8_t>(c)));
    }
    return cells;
}

const AdapterBios cgaBios = {colourTextMode, false, false, {}};
const AdapterBios vgaBios = {colourTextMode, true, true, 0};

// Lines of the display: shown for two reads, then in horizontal retrace
// (display disabled) for three.
const std::vector<std::uint8_t> horizontalLines = {0x00, 0x00, 0x01, 0x01, 0x01};

// On a CGA every cell is stored just as a horizontal retrace begins: a
// writer that comes in the middle of one waits it out and the next one in,
// since what is left of it may be too short for the store.
TEST_F(VideoAdapter, TheSnowCheckStoresEachCellAsARetraceBegins) {
    install(cgaBios);
    videoInit();
    ASSERT_EQ(snowCheck, 1);
    const std::string text = "snowfall";
    DisplayStatusSpy spy(machine.pc, {}, horizontalLines, 160, cellsOf(text, 0x1E));
    videoWrite(Text(text), 2, 1, 0x1E);
    EXPECT_EQ(machine.screenRow(2).substr(0, text.size()), text);
    bool cameInARetrace = false;
    for (std::size_t cell = 0; cell < text.size(); ++cell) {
        SCOPED_TRACE("cell " + std::to_string(cell));
        const std::vector<std::uint8_t> wait = spy.waitBefore(cell);
        ASSERT_GE(wait.size(), 2u) << shown(wait);
        cameInARetrace |= (wait.front() & displayDisabled) != 0;
        EXPECT_TRUE((wait.back() & displayDisabled) && !(wait[wait.size() - 2] & displayDisabled))
            << "stored after " << shown(wait);
    }
    EXPECT_TRUE(cameInARetrace) << "the display's cycle let the writer come in a retrace";
}

// In the vertical retrace the screen is dark for long: the cell is stored at
// once, after the one read that shows it.
TEST_F(VideoAdapter, TheSnowCheckStoresAtOnceInTheVerticalRetrace) {
    install(cgaBios);
    videoInit();
    const std::string text = "blizzard";
    const std::vector<std::uint8_t> verticalRetraceFirst(text.size(),
                                                         verticalRetrace | displayDisabled);
    DisplayStatusSpy spy(machine.pc, verticalRetraceFirst, horizontalLines, 0, cellsOf(text, 0x07));
    videoWrite(Text(text), 1, 1, 0x07);
    EXPECT_EQ(machine.screenRow(1).substr(0, text.size()), text);
    for (std::size_t cell = 0; cell < text.size(); ++cell) {
        EXPECT_EQ(spy.waitBefore(cell).size(), 1u)
            << "cell " << cell << " after " << shown(spy.waitBefore(cell));
    }
}

// Any other adapter shows no snow, and the writer never reads the port.
TEST_F(VideoAdapter, WithoutTheSnowCheckTheStatusPortIsNeverRead) {
    install(vgaBios);
    videoInit();
    ASSERT_EQ(snowCheck, 0);
    const std::string text = "no snow";
    DisplayStatusSpy spy(machine.pc, {}, horizontalLines, 0, cellsOf(text, 0x07));
    videoWrite(Text(text), 1, 1, 0x07);
    EXPECT_EQ(machine.screenRow(1).substr(0, text.size()), text);
    EXPECT_TRUE(spy.reads.empty());
}

}  // namespace
