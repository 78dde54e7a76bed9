/*
 * Checks the removals, reader restarts and text formatting of DeviceOperations against an
 * in-memory device tree that records what was done to it. Tests fill the tree, inject failures
 * where needed, run an action and look at its result, the printed error lines and the ordered
 * events, in which a pause shows up as "sleep 1000". Several also require openListCount to be 0,
 * so an action has to release its device list on failing paths as well.
 */
#include "helper/device_operations.h"

#include "platform/devtree/memory_device_tree.h"
#include "platform/devtree/token_devices.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace devtree;
using helper::DeviceOperations;

namespace {

// Classes for devices that are neither USB nor smart-card reader class, to show that removal
// ignores the class and restarting does not.
const Guid kDiskClass = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const Guid kHidClass = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

struct Fixture {
    MemoryDeviceTree tree;
    std::ostringstream out;
    // ops keeps references to tree and out, so both come before it and are destroyed after it.
    DeviceOperations ops{tree, out};
};

// Readers that look like the family's in some way but are not, hung below
// the root hub next to the real tokens.
void addDecoyReaders(MemoryDeviceTree &tree) {
    const std::string hub = usbRootHubId();
    // Another vendor's device with the family's product number.
    tree.add({"USB\\VID_1A2B&PID_0030\\00A1B2C3", hub, GUID_DEVCLASS_USB, true});
    // Its parent has the right serial and product number but not the family's vendor number, so
    // matching only part of the id would restart this reader.
    tree.add({"SCFILTER\\CID_OTHER\\1", "USB\\VID_1A2B&PID_0030\\00A1B2C3", GUID_DEVCLASS_SMARTCARDREADER, true});
    // A reader whose own id has both fragments while no ancestor has them.
    tree.add({"USB\\VID_E7A4&PID_0030&MI_01\\00A1B2C3", hub, GUID_DEVCLASS_SMARTCARDREADER, true});
    // An ancestor whose id holds both fragments but does not fit the 200-byte buffer.
    const std::string longId = "USB\\VID_E7A4&PID_0030\\" + std::string(200 - 22, 'L');
    // The prefix is 22 characters, so 178 more make 200, and the terminating zero needs a 201st
    // byte. A failed ASSERT leaves only this function, not the calling test.
    ASSERT_EQ(longId.size(), 200u);
    tree.add({longId, hub, GUID_DEVCLASS_USB, true});
    tree.add({"SCFILTER\\CID_LONG\\1", longId, GUID_DEVCLASS_SMARTCARDREADER, true});
    // A device of another class below a real token's USB device.
    tree.add({"HID\\VID_E7A4&PID_0030\\1", tokenUsbDeviceId("00A1B2C3"), kHidClass, true});
}

TEST(DeviceOperations, RemovesEveryNonPresentDeviceOfAnyClassAndNothingElse) {
    Fixture f;
    f.tree.addToken("00A1B2C3", true);
    f.tree.addToken("0000BEEF", false);  // unplugged: two phantom devices
    f.tree.add({"USBSTOR\\DISK&VEN_OLD&PROD_STICK\\7&1", usbRootHubId(), kDiskClass, false});
    f.tree.add({"HID\\GONE\\1", usbRootHubId(), kHidClass, true});
    f.tree.overrideStatus("HID\\GONE\\1", CR_NO_SUCH_VALUE);  // also counts as gone

    EXPECT_TRUE(f.ops.removeNonPresentDevices());
    // Events follow the order in which the devices were added, with a token's USB device before
    // its reader.
    EXPECT_EQ(f.tree.events(), (std::vector<std::string>{
                                   "remove " + tokenUsbDeviceId("0000BEEF"),
                                   "remove " + tokenReaderId("0000BEEF"),
                                   "remove USBSTOR\\DISK&VEN_OLD&PROD_STICK\\7&1",
                                   "remove HID\\GONE\\1",
                               }));
    EXPECT_TRUE(f.tree.contains(tokenReaderId("00A1B2C3")));
    EXPECT_EQ(f.out.str(), "");
    EXPECT_EQ(f.tree.openListCount(), 0u);
}

TEST(DeviceOperations, RemovalFailuresArePrintedAndThePassGoesOn) {
    Fixture f;
    f.tree.addToken("00000001", false);
    f.tree.addToken("00000002", false);
    f.tree.failInstaller(tokenUsbDeviceId("00000001"), DIF_REMOVE, 5);
    f.tree.add({"ACPI\\ODD\\0", "", kDiskClass, true});
    // Unlike CR_NO_SUCH_VALUE in the test above, CR_FAILURE does not count as gone: its code 0x13
    // is printed and the device stays.
    f.tree.overrideStatus("ACPI\\ODD\\0", CR_FAILURE);
    f.tree.failEnumAt(1, 0x1F);

    EXPECT_TRUE(f.ops.removeNonPresentDevices());
    // The bad index is reported before the first removal, and all four token devices are still
    // tried: one fails and three appear as events.
    EXPECT_EQ(f.out.str(),
              "SetupDiEnumDeviceInfo: 0x00001f\n"
              "SetupDiCallClassInstaller: DIF_REMOVE: 0x000005\n"
              "CM_Get_DevNode_Status: 0x000013\n");
    EXPECT_EQ(f.tree.events(), (std::vector<std::string>{
                                   "remove " + tokenReaderId("00000001"),
                                   "remove " + tokenUsbDeviceId("00000002"),
                                   "remove " + tokenReaderId("00000002"),
                               }));
    EXPECT_EQ(f.tree.openListCount(), 0u);
}

TEST(DeviceOperations, MachineWithoutPhantomsRemovesNothing) {
    Fixture f;
    f.tree.addToken("00A1B2C3", true);
    EXPECT_TRUE(f.ops.removeNonPresentDevices());
    EXPECT_TRUE(f.tree.events().empty());
    EXPECT_EQ(f.out.str(), "");
}

TEST(DeviceOperations, RestartAllRestartsEachFamilyReaderWithAPauseAfterEach) {
    Fixture f;
    f.tree.addToken("00A1B2C3", true);
    f.tree.addToken("0000BEEF", true);
    f.tree.addToken("0BADF00D", false);  // its reader is a phantom: not listed
    addDecoyReaders(f.tree);

    EXPECT_TRUE(f.ops.restartAllTokenReaders());
    // The pause follows the last reader too, and neither the phantom nor the decoys add an event.
    EXPECT_EQ(f.tree.events(), (std::vector<std::string>{
                                   "restart " + tokenReaderId("00A1B2C3"), "sleep 1000",
                                   "restart " + tokenReaderId("0000BEEF"), "sleep 1000",
                               }));
    EXPECT_EQ(f.out.str(), "");
    EXPECT_EQ(f.tree.openListCount(), 0u);
}

TEST(DeviceOperations, MatchesAnAncestorAtAnyDepthWithinTheIdBuffer) {
    Fixture f;
    // Reader -> interface node -> USB device: the match is two levels up, and
    // that id is 199 bytes, the most that fits with its terminating zero.
    const std::string usb = "USB\\VID_E7A4&PID_0030\\00A1B2C3" + std::string(199 - 30, 'x');
    // The part up to the serial's end is 30 characters, so 169 more make 199. With text after it,
    // the serial must be found inside the id, not just at its end.
    ASSERT_EQ(usb.size(), 199u);
    f.tree.add({usb, usbRootHubId(), GUID_DEVCLASS_USB, true});
    f.tree.add({"USB\\COMPOSITE\\1", usb, GUID_DEVCLASS_USB, true});
    f.tree.add({"SCFILTER\\DEEP\\1", "USB\\COMPOSITE\\1", GUID_DEVCLASS_SMARTCARDREADER, true});

    EXPECT_TRUE(f.ops.restartTokenReader("00A1B2C3"));
    EXPECT_EQ(f.tree.events(), (std::vector<std::string>{"restart SCFILTER\\DEEP\\1", "sleep 1000"}));
}

TEST(DeviceOperations, RestartOneTakesOnlyTheReaderWhoseFamilyIdHoldsTheSerial) {
    Fixture f;
    f.tree.addToken("00A1B2C3", true);
    f.tree.addToken("0000BEEF", true);
    addDecoyReaders(f.tree);
    // The serial in one ancestor, the family fragments in another.
    f.tree.add({"USB\\HUB\\00FACADE", usbRootHubId(), GUID_DEVCLASS_USB, true});
    f.tree.add({"USB\\VID_E7A4&PID_0030\\11111111", "USB\\HUB\\00FACADE", GUID_DEVCLASS_USB, true});
    f.tree.add({"SCFILTER\\SPLIT\\1", "USB\\VID_E7A4&PID_0030\\11111111", GUID_DEVCLASS_SMARTCARDREADER, true});

    EXPECT_TRUE(f.ops.restartTokenReader("00A1B2C3"));  // the decoys hold this serial too
    EXPECT_TRUE(f.ops.restartTokenReader("0000BEEF"));
    // The hub has this serial without the family fragments, and the device below it has the
    // fragments with another serial. One id must hold both, so no reader is restarted, which still
    // counts as success.
    EXPECT_TRUE(f.ops.restartTokenReader("00FACADE"));
    EXPECT_TRUE(f.ops.restartTokenReader("12345678"));  // not connected: nothing to do
    EXPECT_EQ(f.tree.events(), (std::vector<std::string>{
                                   "restart " + tokenReaderId("00A1B2C3"), "sleep 1000",
                                   "restart " + tokenReaderId("0000BEEF"), "sleep 1000"}));
    EXPECT_EQ(f.out.str(), "");
}

TEST(DeviceOperations, RestartStopsAtTheFirstFailedRestartAndKeepsEarlierOnes) {
    struct Case {
        const char *name;
        void (*inject)(MemoryDeviceTree &);
        const char *printed;
    };
    // A restart has two steps that can fail, setting the parameters and calling the installer, and
    // each prints its own call name. 0xD is padded to 0x00000d, while 0xE000020B has eight digits
    // and is printed whole.
    const Case cases[] = {
        {"parameters", [](MemoryDeviceTree &t) { t.failSetParams(tokenReaderId("00000002"), 0xD); },
         "SetupDiSetClassInstallParams: 0x00000d\n"},
        {"installer",
         [](MemoryDeviceTree &t) { t.failInstaller(tokenReaderId("00000002"), DIF_PROPERTYCHANGE, 0xE000020B); },
         "SetupDiCallClassInstaller: DIF_PROPERTYCHANGE: 0xe000020b\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (const char *serial : {"00000001", "00000002", "00000003"}) f.tree.addToken(serial, true);
        c.inject(f.tree);
        EXPECT_FALSE(f.ops.restartAllTokenReaders());
        EXPECT_EQ(f.out.str(), c.printed);
        // The second reader fails, so it leaves neither a restart nor a pause, and the third is
        // never reached.
        EXPECT_EQ(f.tree.events(), (std::vector<std::string>{
                                       "restart " + tokenReaderId("00000001"), "sleep 1000"}));
        EXPECT_EQ(f.tree.openListCount(), 0u);
    }
}

TEST(DeviceOperations, ListFailuresEndTheAction) {
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "remove" : "restart");
        Fixture f;
        f.tree.failGetClassDevs(0xE000020B);
        EXPECT_FALSE(remove ? f.ops.removeNonPresentDevices() : f.ops.restartAllTokenReaders());
        EXPECT_EQ(f.out.str(), "SetupDiGetClassDevs: 0xe000020b\n");
    }
}

TEST(DeviceOperations, AnEnumerationThatNeverRecoversEndsInsteadOfLooping) {
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "remove" : "restart");
        Fixture f;
        f.tree.addToken("00000001", false);
        // Far more failing indexes than the tree has devices: a walk that just skipped bad ones
        // would run on through them. The false result below shows that it gives up.
        for (DWORD i = 0; i < 1000; ++i) f.tree.failEnumAt(i, ERROR_INVALID_HANDLE);
        EXPECT_FALSE(remove ? f.ops.removeNonPresentDevices() : f.ops.restartAllTokenReaders());
        // Only the presence of the line is checked; how often it repeats before the walk gives up
        // is left open.
        EXPECT_NE(f.out.str().find("SetupDiEnumDeviceInfo: 0x000006\n"), std::string::npos);
        EXPECT_EQ(f.tree.openListCount(), 0u);
    }
}

TEST(DeviceOperations, FormatsErrorCodesAndSerials) {
    // 259 is 0x103, zero-filled to six digits after the prefix; the seven digits of 0x1234567
    // already exceed the 8 characters and are not cut.
    const std::pair<std::uint32_t, const char *> lines[] = {
        {259, "X: 0x000103\n"},       {0, "X: 0x000000\n"},          {0x123456, "X: 0x123456\n"},
        {0x1234567, "X: 0x1234567\n"}, {0xE000020B, "X: 0xe000020b\n"},
    };
    for (const auto &[code, text] : lines) EXPECT_EQ(helper::errorLine("X", code), text);

    const std::pair<std::uint32_t, const char *> serials[] = {
        {10, "0000000A"}, {4294967295u, "FFFFFFFF"}, {0x00A1B2C3, "00A1B2C3"}, {0, "00000000"}};
    for (const auto &[value, text] : serials) EXPECT_EQ(helper::toSerialHex(value), text);
}

}  // namespace
