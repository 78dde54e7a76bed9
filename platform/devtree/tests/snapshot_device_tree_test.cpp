/*
 * Exercises the shared SetupDi and CM_ behaviour through MemoryDeviceTree, which needs no real
 * devices. One helper runs the full cycle of opening, enumerating and destroying a list, and the
 * cases cover the filters, the walk up the parents with its buffer lengths, and the errors for bad
 * arguments. Last-error checks come straight after the call they concern, since the next call may
 * overwrite the value.
 */
#include "platform/devtree/memory_device_tree.h"
#include "platform/devtree/token_devices.h"

#include <gtest/gtest.h>

using namespace devtree;

namespace {

std::vector<std::string> listed(MemoryDeviceTree &tree, const Guid *cls, DWORD flags,
                                const char *enumerator = nullptr) {
    std::vector<std::string> ids;
    HDEVINFO list = tree.SetupDiGetClassDevs(cls, enumerator, nullptr, flags);
    EXPECT_NE(list, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA data{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
    for (DWORD i = 0; tree.SetupDiEnumDeviceInfo(list, i, &data); ++i) {
        char id[256];
        EXPECT_EQ(tree.CM_Get_Device_ID(data.DevInst, id, sizeof id, 0), CR_SUCCESS);
        ids.push_back(id);
    }
    // Tells a finished list from one that broke off, and must come before the destroy call, which
    // sets the last error itself.
    EXPECT_EQ(tree.GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(tree.SetupDiDestroyDeviceInfoList(list));
    return ids;
}

TEST(SnapshotDeviceTree, ListsByClassPresenceAndEnumerator) {
    MemoryDeviceTree tree;
    tree.addToken("00000001", true);
    tree.addToken("00000002", false);
    const auto readers = std::vector<std::string>{tokenReaderId("00000001")};
    EXPECT_EQ(listed(tree, &GUID_DEVCLASS_SMARTCARDREADER, DIGCF_PRESENT | DIGCF_PROFILE), readers);
    // Without DIGCF_PRESENT the absent token's reader is listed too, hence 2 instead of 1.
    EXPECT_EQ(listed(tree, &GUID_DEVCLASS_SMARTCARDREADER, 0).size(), 2u);
    EXPECT_EQ(listed(tree, nullptr, DIGCF_ALLCLASSES).size(), tree.size());
    // The lower-case name still finds both readers, as the enumerator is compared without regard
    // to case.
    EXPECT_EQ(listed(tree, nullptr, DIGCF_ALLCLASSES, "scfilter").size(), 2u);
}

TEST(SnapshotDeviceTree, NodesReportParentsIdsAndStatus) {
    MemoryDeviceTree tree;
    tree.addToken("00000001", false);
    HDEVINFO list = tree.SetupDiGetClassDevs(&GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr, 0);
    SP_DEVINFO_DATA reader{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
    ASSERT_TRUE(tree.SetupDiEnumDeviceInfo(list, 0, &reader));
    EXPECT_EQ(reader.ClassGuid, GUID_DEVCLASS_SMARTCARDREADER);

    DWORD status = 1, problem = 1;
    // An absent device keeps a valid handle: its status call fails, yet its parent can still be
    // asked for.
    EXPECT_EQ(tree.CM_Get_DevNode_Status(&status, &problem, reader.DevInst, 0), CR_NO_SUCH_DEVINST);
    DEVINST parent = 0;
    ASSERT_EQ(tree.CM_Get_Parent(&parent, reader.DevInst, 0), CR_SUCCESS);
    const std::string usb = tokenUsbDeviceId("00000001");
    // Room for the id and its terminating null, so the later call with one byte less must fail.
    std::vector<char> exact(usb.size() + 1);
    EXPECT_EQ(tree.CM_Get_Device_ID(parent, exact.data(), exact.size(), 0), CR_SUCCESS);
    EXPECT_EQ(std::string(exact.data()), usb);
    EXPECT_EQ(tree.CM_Get_Device_ID(parent, exact.data(), exact.size() - 1, 0), CR_BUFFER_SMALL);

    // The root has no parent.
    DEVINST up = parent, next = 0;
    while (tree.CM_Get_Parent(&next, up, 0) == CR_SUCCESS) up = next;
    char id[64];
    ASSERT_EQ(tree.CM_Get_Device_ID(up, id, sizeof id, 0), CR_SUCCESS);
    EXPECT_STREQ(id, "HTREE\\ROOT\\0");
    tree.SetupDiDestroyDeviceInfoList(list);
}

TEST(SnapshotDeviceTree, CallsRejectWhatTheirNamesakesReject) {
    MemoryDeviceTree tree;
    tree.addToken("00000001", true);
    EXPECT_EQ(tree.SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(tree.GetLastError(), ERROR_INVALID_PARAMETER);
    // The extra bit lies outside the known flags and gets the call refused, although
    // DIGCF_ALLCLASSES alone would pass.
    EXPECT_EQ(tree.SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | 0x10), INVALID_HANDLE_VALUE);
    EXPECT_EQ(tree.GetLastError(), ERROR_INVALID_FLAGS);

    HDEVINFO list = tree.SetupDiGetClassDevs(&GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr, DIGCF_PRESENT);
    // One byte less than the real size is enough to refuse the record, because cbSize is compared
    // for equality.
    SP_DEVINFO_DATA data{sizeof(SP_DEVINFO_DATA) - 1, {}, 0, 0};
    EXPECT_FALSE(tree.SetupDiEnumDeviceInfo(list, 0, &data));
    EXPECT_EQ(tree.GetLastError(), ERROR_INVALID_USER_BUFFER);
    data.cbSize = sizeof data;
    ASSERT_TRUE(tree.SetupDiEnumDeviceInfo(list, 0, &data));

    // A property change needs its parameters first.
    EXPECT_FALSE(tree.SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, &data));
    EXPECT_EQ(tree.GetLastError(), ERROR_NO_CLASSINSTALL_PARAMS);
    SP_PROPCHANGE_PARAMS params{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE,
                                DICS_FLAG_CONFIGSPECIFIC, 0};
    // The header is valid here, so it is the stated total size of 12 that is refused, and nothing
    // is stored.
    EXPECT_FALSE(tree.SetupDiSetClassInstallParams(list, &data, &params.ClassInstallHeader, 12));
    EXPECT_EQ(tree.GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(tree.SetupDiSetClassInstallParams(list, &data, &params.ClassInstallHeader, sizeof params));
    EXPECT_TRUE(tree.SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, &data));
    // A single event shows that the refused calls above did not reach restartDevice.
    EXPECT_EQ(tree.events(), std::vector<std::string>{"restart " + tokenReaderId("00000001")});

    EXPECT_TRUE(tree.SetupDiDestroyDeviceInfoList(list));
    // The pointer is only looked up among the open lists, where it no longer is, so the freed list
    // is not touched.
    EXPECT_FALSE(tree.SetupDiDestroyDeviceInfoList(list));
    EXPECT_EQ(tree.GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(tree.SetupDiEnumDeviceInfo(list, 0, &data));
    EXPECT_EQ(tree.GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
