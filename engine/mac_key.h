// The key a MAC EVP_PKEY holds: made by MAC key generation, handed to the MAC
// digest at digest start, cleansed and freed by the ASN.1 method's free.
#pragma once

struct vl_eng_mac_key {
    int mac_param_nid;  // 0: the MAC algorithm's own
    unsigned char key[32];
};

// Control command that gives a MAC digest its key (length 32: the key bytes;
// length 0: a vl_eng_mac_key).
inline constexpr int kVlEngMacSetKeyCmd = 0x1000;
// Control command that sets a parameter set (signature contexts) or the MAC
// parameter NID (gost-mac and gost-mac-12 contexts).
inline constexpr int kVlEngSetParamsetCmd = 0x1001;
