/*
 * Checks BusDeviceTree against a token bus kept in a temporary directory. The fixture fills the
 * bus with two tokens, one plugged and one not, and three hand-made devices. The tests read the
 * tree through the SetupDi and CM_ calls and make changes from both sides. The bus and the tree
 * are given only the same path, so a change made through one has to show up through the other. A
 * last case uses a path where no bus can exist.
 */
#include "platform/devtree/bus_device_tree.h"
#include "platform/devtree/token_devices.h"
#include "platform/tokenbus/token_bus.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

using namespace devtree;

namespace {

class BusTree : public testing::Test {
protected:
    void SetUp() override {
        for (auto [serial, plugged] : {std::pair{"00A1B2C3", true}, std::pair{"0000BEEF", false}}) {
            tokenbus::TokenSpec spec;
            spec.serial = serial;
            spec.plugged = plugged;
            // A minute is long enough that the restarted token is still away when the test looks.
            spec.restartDelayMs = 60000;
            bus->createToken(spec);
        }
        // Its id ends in the same serial as the first token's USB device, so telling the two apart
        // takes more than the serial.
        std::int64_t other = bus->addDevice({0, 0, "USB\\VID_1A2B&PID_0030\\00A1B2C3", "USB", "", true});
        bus->addDevice({0, other, "SCFILTER\\CID_OTHER\\1", "SmartCardReader", "", true});
        bus->addDevice({0, 0, "USBSTOR\\DISK&VEN_OLD\\1", "DiskDrive", "", false});
    }

    struct Listed {
        std::string id;
        Guid cls;
        DWORD statusResult;
        std::string parent;
    };
    std::vector<Listed> list(const Guid *cls, DWORD flags) {
        std::vector<Listed> out;
        HDEVINFO h = tree.SetupDiGetClassDevs(cls, nullptr, nullptr, flags);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        // cbSize must hold the record's size before the call, or the enumeration fails at once.
        SP_DEVINFO_DATA data{sizeof data, {}, 0, 0};
        for (DWORD i = 0; tree.SetupDiEnumDeviceInfo(h, i, &data); ++i) {
            Listed l;
            char id[256] = {};
            tree.CM_Get_Device_ID(data.DevInst, id, sizeof id, 0);
            l.id = id;
            l.cls = data.ClassGuid;
            DWORD status, problem;
            l.statusResult = tree.CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0);
            DEVINST parent = 0;
            if (tree.CM_Get_Parent(&parent, data.DevInst, 0) == CR_SUCCESS) {
                tree.CM_Get_Device_ID(parent, id, sizeof id, 0);
                l.parent = id;
            }
            out.push_back(l);
        }
        tree.SetupDiDestroyDeviceInfoList(h);
        return out;
    }

    // Declared first so that the directory is there before the bus and the tree are opened on it,
    // and is destroyed after both.
    vltest::TempDir tmp;
    std::unique_ptr<tokenbus::Bus> bus = tokenbus::Bus::open(tmp.file("bus"));
    BusDeviceTree tree{tmp.file("bus")};
};

TEST_F(BusTree, ShowsTokensAsUsbDevicesWithReadersAndKeepsPhantoms) {
    auto all = list(nullptr, DIGCF_ALLCLASSES);
    // Two tokens with a USB device and a reader each make 4, at positions 0 to 3, and the 3 added
    // devices follow at 4 to 6.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0].id, tokenUsbDeviceId("00A1B2C3"));
    EXPECT_EQ(all[1].id, tokenReaderId("00A1B2C3"));
    EXPECT_EQ(all[1].parent, tokenUsbDeviceId("00A1B2C3"));
    EXPECT_EQ(all[1].cls, GUID_DEVCLASS_SMARTCARDREADER);
    EXPECT_EQ(all[1].statusResult, CR_SUCCESS);
    EXPECT_EQ(all[3].id, tokenReaderId("0000BEEF"));
    EXPECT_EQ(all[3].statusResult, CR_NO_SUCH_DEVINST);  // unplugged: a phantom
    EXPECT_EQ(all[6].cls, classGuidOf("DiskDrive"));
    EXPECT_NE(classGuidOf("Decoy1"), classGuidOf("Decoy2"));

    auto readers = list(&GUID_DEVCLASS_SMARTCARDREADER, DIGCF_PRESENT | DIGCF_PROFILE);
    // Of the three readers on the bus, DIGCF_PRESENT filters out the one of the unplugged token.
    ASSERT_EQ(readers.size(), 2u);
    EXPECT_EQ(readers[0].id, tokenReaderId("00A1B2C3"));
    EXPECT_EQ(readers[1].id, "SCFILTER\\CID_OTHER\\1");
}

TEST_F(BusTree, RemovingAndRestartingActOnTheBus) {
    HDEVINFO h = tree.SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA data{sizeof data, {}, 0, 0};
    SP_PROPCHANGE_PARAMS restart{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE,
                                 DICS_FLAG_CONFIGSPECIFIC, 0};
    ASSERT_TRUE(tree.SetupDiEnumDeviceInfo(h, 1, &data));  // the plugged token's reader
    ASSERT_TRUE(tree.SetupDiSetClassInstallParams(h, &data, &restart.ClassInstallHeader, sizeof restart));
    ASSERT_TRUE(tree.SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, h, &data));
    EXPECT_FALSE(bus->token("00A1B2C3")->present(tokenbus::nowMs()));  // away for its restart delay

    // The list was taken before the restart, so its positions still hold.
    ASSERT_TRUE(tree.SetupDiEnumDeviceInfo(h, 2, &data));  // the unplugged token's USB device
    ASSERT_TRUE(tree.SetupDiCallClassInstaller(DIF_REMOVE, h, &data));
    tree.SetupDiDestroyDeviceInfoList(h);
    // 7 devices less the USB device and its reader leave 5.
    EXPECT_EQ(list(nullptr, DIGCF_ALLCLASSES).size(), 5u);  // its reader went with it

    bus->plug("0000BEEF");  // installed anew
    auto readers = list(&GUID_DEVCLASS_SMARTCARDREADER, DIGCF_PRESENT);
    EXPECT_EQ(readers.back().id, tokenReaderId("0000BEEF"));
}

TEST(BusTreeWithoutBus, ListingFailsInsteadOfThrowing) {
    vltest::TempDir tmp;
    std::string notADir = tmp.file("file");
    vltest::writeFile(notADir, "x");
    // The parent of this path is a regular file, so no bus directory can be made or read there.
    BusDeviceTree tree(notADir + "/bus");
    EXPECT_EQ(tree.SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES), INVALID_HANDLE_VALUE);
    EXPECT_EQ(tree.GetLastError(), ERROR_GEN_FAILURE);
}

}  // namespace
