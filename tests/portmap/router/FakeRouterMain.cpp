// The test routers as a program, for trying the port mapping by hand:
//
//   fake_router ADDRESS OUTSIDE
//
// runs a UPnP gateway and a NAT-PMP gateway on ADDRESS (a loopback address
// such as 127.0.0.9), both telling OUTSIDE as their outside address, prints
// the two variables that point the program at them, and runs until stopped.

#include "../FakeRouters.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t g_stop = 0;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ADDRESS OUTSIDE\n", argv[0]);
        return 2;
    }
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    portmaptest::FakeIgd upnp(argv[1], argv[2]);
    portmaptest::FakeNatPmp natPmp(argv[1], argv[2]);
    std::printf("PALVANE_SSDP_TARGET=%s\nPALVANE_NATPMP_GATEWAY=%s\n", upnp.SsdpTarget().c_str(), argv[1]);
    std::fflush(stdout);
    while (!g_stop)
        ::usleep(100 * 1000);
    std::printf("UPnP: %d added, %d deleted; NAT-PMP: %zu mapping requests\n", upnp.Count("AddPortMapping"),
                upnp.Count("DeletePortMapping"), natPmp.Mappings().size());
    return 0;
}
