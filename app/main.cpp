// kzd-dezi: the Belvix System/X wall door. Started by the BBS as
// "kzd-dezi <node>" with SYSTEM naming the BBS folder; "kzd-dezi --version",
// which no node number can be mistaken for, prints the release.
#include <iostream>
#include <string_view>

#include "app/main_screen.h"
#include "common/version.h"
#include "doorkit/door_kit.h"
#include "doorkit/session/door_startup.h"
#include "platform/host/host_wiring.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "kzd-dezi " << kzdVersion << "\n";
        return 0;
    }
    startHostPlatform(argc, argv);
    initDoorKit();
    startDoorKit();
    runWallDoor();
}
