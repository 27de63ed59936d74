// Which of the machine's interfaces the interface-name list offers.

#include <gtest/gtest.h>

#include "cmd/network.hpp"

namespace {

using cmd::network::InterfaceRow;
using cmd::network::select_interface_names;
using Names = std::vector<std::string>;

const std::vector<std::uint8_t> kMacA{0x02, 0xfc, 0, 0, 0, 0x01};
const std::vector<std::uint8_t> kMacB{0x52, 0x54, 0, 0x12, 0x34, 0x56};

InterfaceRow adapter(std::string name, std::string device = {},
                     std::vector<std::uint8_t> mac = kMacA) {
    return InterfaceRow{std::move(name), true, true, std::move(mac), std::move(device)};
}

TEST(InterfaceNames, SelectionByTable) {
    InterfaceRow lo{"lo", true, true, {0, 0, 0, 0, 0, 0}, ""};
    InterfaceRow tun{"tun0", true, true, {}, ""};
    InterfaceRow cable_out = adapter("eth1", "/sys/devices/pci0000:00/0000:00:04.0", kMacB);
    cable_out.link = false;
    InterfaceRow down = adapter("wlan0", "/sys/devices/pci0000:00/0000:00:05.0", kMacB);
    down.connected = false;
    InterfaceRow no_mac_bridge = adapter("br0", "", {});

    struct Case {
        const char* what;
        std::vector<InterfaceRow> table;
        Names want;
    };
    const std::vector<Case> cases{
        {"one connected adapter", {lo, adapter("eth0", "/sys/devices/virtio2")}, {"eth0"}},
        {"loopback and tunnels have no hardware address", {lo, tun, no_mac_bridge}, {}},
        {"no carrier or not running is left out",
         {cable_out, down, adapter("eth0", "/sys/devices/virtio2")},
         {"eth0"}},
        {"two devices on one physical device are both left out",
         {adapter("eth0", "/sys/devices/pci0000:00/0000:00:03.0"),
          adapter("eth0.1", "/sys/devices/pci0000:00/0000:00:03.0", kMacB),
          adapter("eth2", "/sys/devices/pci0000:00/0000:00:06.0")},
         {"eth2"}},
        {"of two sharing one, the one that fails a test no longer counts",
         {[] {
              auto r = adapter("eth0", "/sys/devices/pci0000:00/0000:00:03.0");
              r.connected = false;
              return r;
          }(),
          adapter("eth0.1", "/sys/devices/pci0000:00/0000:00:03.0", kMacB)},
         {"eth0.1"}},
        {"software devices are each their own",
         {adapter("veth0"), adapter("veth1", "", kMacB)},
         {"veth0", "veth1"}},
        {"equal names give one entry", {adapter("eth0"), adapter("eth0")}, {"eth0"}},
        {"an unreadable table is an empty list", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(select_interface_names(c.table), c.want) << c.what;
}

TEST(InterfaceNames, TheMachinesLoopbackIsNeverOffered) {
    cmd::network::SystemInterfaces system;
    const auto names = system.names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "lo"), names.end());
    // Everything offered is a device the machine's own listing has, with a hardware address.
    auto listing = system.listing();
    ASSERT_TRUE(listing) << listing.error().chained();
    for (const auto& name : names) {
        auto it = std::find_if(listing->begin(), listing->end(),
                               [&](const auto& i) { return i.name == name; });
        ASSERT_NE(it, listing->end()) << name;
        EXPECT_TRUE(it->mac.has_value()) << name;
    }
}

}  // namespace
