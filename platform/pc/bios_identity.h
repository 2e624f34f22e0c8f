// What the BIOS says the machine is: the model byte at F000:FFFE and the
// system configuration table of interrupt 15h function C0h. By default a
// plain AT-class machine without the table; tests can make it a PS/2.
#pragma once

#include <cstdint>

struct BiosIdentity {
    std::uint8_t modelByte = 0xFC;
    bool hasConfigurationTable = false;
    std::uint8_t tableModel = 0;     // offset 2 of the table
    std::uint8_t tableSubmodel = 0;  // offset 3

    // A PS/2 Model 50 or 60 (model FCh, submodel 04h).
    void makePs2() {
        modelByte = 0xFC;
        hasConfigurationTable = true;
        tableModel = 0xFC;
        tableSubmodel = 0x04;
    }
};
