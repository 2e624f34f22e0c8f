// The local ANSI emulator: the bytes writeRaw sends to the caller are fed
// here one at a time, so that the local screen follows what an ANSI caller
// sees. It knows the few control sequences of ANSI.SYS the door sends
// (cursor moves, erasing, colours, saving and restoring the cursor) and
// writes every other byte through the console, whose teletype output handles
// line ends, backspace, the bell and scrolling.
//
// Three layers: the byte parser is one table (AnsiRule: state and byte class
// to next state and action), its state is AnsiEmulator (terminal.ansi, kept
// between calls, so a sequence split over two writes is still recognised),
// and a finished sequence is applied with the console's operations by the
// handler of its final byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/text.h"

enum class AnsiState : std::uint8_t {
    ground = 0,      // printing
    escapeSeen = 1,  // after ESC
    sequence = 2,    // after ESC [: parameter characters, then a final byte
};

// Parameter characters a sequence keeps; those beyond are dropped.
constexpr std::size_t ansiParamsCapacity = 10;

struct AnsiEmulator {
    AnsiState ansiState = AnsiState::ground;
    // The parameter characters (digits and ";") of the sequence being read.
    Text ansiParams;
    // The console position saved by ESC [ s; 0 until the first save.
    std::uint8_t savedCol = 0;
    std::uint8_t savedRow = 0;
};

// What a byte is to the parser: each byte has one class, whatever the state.
enum class AnsiByte : std::uint8_t {
    any,        // every byte no other class names
    escape,     // 27
    formFeed,   // 12
    bracket,    // "["
    parameter,  // "0" to "9" and ";"
    finalByte,  // the final byte of a sequence the emulator knows
};

enum class AnsiAction : std::uint8_t {
    drop,         // nothing is written
    print,        // the byte goes to consolePut
    clearScreen,  // the window is cleared and the tracked position reset
    begin,        // ansiParams := empty
    collect,      // the byte is appended to ansiParams while it has room
    perform,      // the final byte's sequence is applied, then ansiParams := empty
    reset,        // ansiParams := empty; the byte is dropped
};

struct AnsiRule {
    AnsiState state;
    AnsiByte byte;
    AnsiState next;
    AnsiAction action;
};

// The parser's table, in lookup order: the first row of the state naming the
// byte's class, else the state's `any` row.
std::span<const AnsiRule> ansiRules();
const AnsiRule& ansiRule(AnsiState state, AnsiByte byte);
AnsiByte ansiByteClass(std::uint8_t byte);

// Advances the door's emulator (terminal.ansi) by one byte and applies its
// effect to the local screen.
void ansiFeed(std::uint8_t byte);
// Takes the next number off the emulator's parameters: the digits before the
// first ";" (0 when there are none), removed together with that ";", or all
// of them when there is no ";". Empty parameters give 0.
std::int32_t nextParam();
