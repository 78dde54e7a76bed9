/*
 * vlpkcs11ext: the token module's interface as the workstation and the module
 * share it.
 *
 * The standard Cryptoki declarations come from p11-kit's header; this file
 * adds the TC26 GOST codes that header lacks, the vendor attribute and
 * hardware-feature codes, and the extended function list with its records.
 *
 * Records are arrays of CK_ULONG-sized words (pointers are words too), so on
 * x86_64 every word is 8 bytes. A record whose first word is its size gets
 * sizeof(record) there; the module refuses any other size. Callers that
 * think in word numbers use the VL_WORD_* indices below.
 *
 * Attributes whose value is a class, key type, certificate type, category,
 * hardware-feature type, object handle or one of the vendor numbers below
 * are CK_ULONG values (sizeof(CK_ULONG) bytes); booleans are one CK_BBOOL.
 */
#ifndef VLPKCS11EXT_H
#define VLPKCS11EXT_H

#include <p11-kit-1/p11-kit/pkcs11.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- TC26 GOST codes beyond the p11-kit header ------------------------- */

#define CKK_GOSTR3410_512        0xD4321003UL
#define CKM_GOSTR3410_512_KEY_PAIR_GEN 0xD4321005UL
#define CKM_GOSTR3410_512        0xD4321006UL
#define CKM_GOSTR3410_12_DERIVE  0xD4321007UL
#define CKM_GOSTR3411_12_256     0xD4321012UL
#define CKM_GOSTR3411_12_512     0xD4321013UL

/* Parameter of CKM_GOSTR3410_DERIVE (VKO GOST R 34.10-2001). */
typedef struct CK_GOSTR3410_DERIVE_PARAMS {
    CK_ULONG kdf;            /* CKD_NULL only */
    CK_BYTE_PTR pPublicData; /* peer public key, x || y little-endian */
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pUKM;
    CK_ULONG ulUKMLen;
} CK_GOSTR3410_DERIVE_PARAMS;
typedef CK_GOSTR3410_DERIVE_PARAMS *CK_GOSTR3410_DERIVE_PARAMS_PTR;

/*
 * CKM_GOSTR3410_12_DERIVE takes one packed byte string instead of a struct:
 * kdf (32-bit LE) || peer length n (32-bit LE) || peer key (n bytes)
 * || UKM length m (32-bit LE) || UKM (m bytes).
 */

/* ---- Vendor attributes ------------------------------------------------- */

#define CKA_VL_VENDOR_OBJECT     0x80008000UL /* CK_BBOOL: written by the workstation */
#define CKA_VL_TRUSTED_STORAGE   0x80008001UL /* CK_BBOOL: part of the trusted storage */
#define CKA_VL_BANK_OBJECT       0x80008002UL /* CK_BBOOL: a bank certificate or data object */
#define CKA_VL_ROOT_HANDLE       0x80008003UL /* CK_ULONG: trusted root a CRL chains to */
#define CKA_VL_CHAIN             0x80008006UL /* bytes: DER chain below the root */
#define CKA_VL_ADMIN_PIN         0x80008007UL /* bytes: administrator PIN (restart) */
#define CKA_VL_TRUSTED_ROOTS     0x80008008UL /* CK_VL_TRUSTED_ROOTS */
#define CKA_VL_STORAGE_LIMITS    0x80008009UL /* CK_VL_TRIPLE */
#define CKA_VL_STORAGE_TIMING    0x8000800AUL /* CK_VL_TRIPLE */
#define CKA_VL_STORAGE_RESERVE   0x8000800BUL /* CK_ULONG */
#define CKA_VL_STORAGE_POLICY    0x8000800CUL /* CK_VL_TRIPLE */
#define CKA_VL_MODEL_FAMILY      0x8000800DUL /* CK_BBOOL: 1 for the supported family */
#define CKA_VL_MODEL_REVISION    0x8000800EUL /* CK_ULONG: 1 for the supported revision */
#define CKA_VL_FIRMWARE_STATUS   0x8000800FUL /* CK_ULONG: VL_FIRMWARE_CHECK_* */
#define CKA_VL_EXPORTABLE        0x80002003UL /* CK_BBOOL: private key may leave the token */

/* ---- Vendor hardware features ------------------------------------------ */

#define CKH_VL_TOKEN_MODEL       0x80000001UL
#define CKH_VL_FIRMWARE_CHECK    0x80008001UL

/* Values of CKA_VL_FIRMWARE_STATUS. */
#define VL_FIRMWARE_CHECK_RUNNING 0UL /* no verdict yet */
#define VL_FIRMWARE_CHECK_PASSED  1UL
#define VL_FIRMWARE_CHECK_FAILED  2UL

/* ---- Extended token information (C_EX_GetTokenInfoExtended) ------------- */

typedef struct CK_VL_TOKEN_INFO_EXTENDED {
    CK_ULONG ulSizeofThisStructure;  /* word 0: sizeof, set by the caller */
    CK_ULONG ulTokenClass;           /* word 1: 1 for the supported family */
    CK_ULONG ulModelRevision;        /* word 2 */
    CK_ULONG ulFirmwareStatus;       /* word 3: VL_FIRMWARE_CHECK_* */
    CK_ULONG ulProfilesCount;        /* word 4: PIN profiles written */
    CK_ULONG flags;                  /* word 5: VL_TOKEN_FLAG_* */
    CK_ULONG ulMaxAdminRetryCount;   /* word 6 */
    CK_ULONG ulMaxUserRetryCount;    /* word 7 */
    CK_ULONG ulMinAdminPinLen;       /* word 8 */
    CK_ULONG ulMinUserPinLen;        /* word 9 */
    CK_ULONG ulUserRetryCountLeft;   /* word 10 */
    CK_ULONG ulAdminRetryCountLeft;  /* word 11 */
    CK_ULONG ulTotalMemory;          /* word 12 */
    CK_ULONG ulFreeMemory;           /* word 13 */
    CK_ULONG reserved[27];           /* words 14 to 40, zero */
} CK_VL_TOKEN_INFO_EXTENDED;

#define VL_TOKEN_FLAG_USER_PIN_CHANGED   0x1UL /* user PIN is not the one set at formatting */
#define VL_TOKEN_FLAG_USER_PIN_BLOCKED   0x2UL
#define VL_TOKEN_FLAG_ADMIN_PIN_CHANGED  0x4UL /* administrator PIN is not the factory one */

#define VL_WORD_INFO_FLAGS           5
#define VL_WORD_INFO_ADMIN_RETRIES  11

/* ---- Formatting (C_EX_InitToken and mode 129 of C_EX_SlotManage) ------- */

typedef struct CK_VL_TOKEN_INIT_PARAMS {
    CK_ULONG ulSizeofThisStructure;  /* word 0: sizeof */
    CK_ULONG bAdminPinBlocked;       /* word 1: 1 = format although the PIN is locked */
    CK_UTF8CHAR_PTR pNewAdminPin;    /* word 2 */
    CK_ULONG ulNewAdminPinLen;       /* word 3 */
    CK_UTF8CHAR_PTR pNewUserPin;     /* word 4 */
    CK_ULONG ulNewUserPinLen;        /* word 5 */
    CK_ULONG ulPinPolicy;            /* word 6: kept, not enforced */
    CK_ULONG ulMinAdminPinLen;       /* word 7 */
    CK_ULONG ulMinUserPinLen;        /* word 8 */
    CK_ULONG ulMaxAdminRetryCount;   /* word 9 */
    CK_ULONG ulMaxUserRetryCount;    /* word 10 */
    CK_UTF8CHAR_PTR pTokenLabel;     /* word 11: null for no label */
    CK_ULONG ulTokenLabelLen;        /* word 12: at most 32 */
    CK_ULONG flags;                  /* word 13: 0 */
} CK_VL_TOKEN_INIT_PARAMS;

typedef struct CK_VL_PIN_PROFILE {
    CK_ULONG ulProfileNumber;        /* word 0: from 1 */
    CK_UTF8CHAR_PTR pPin;            /* word 1 */
    CK_ULONG ulPinLen;               /* word 2 */
    CK_ULONG ulMinPinLen;            /* word 3 */
    CK_ULONG ulMaxPinRetryCount;     /* word 4 */
    CK_UTF8CHAR_PTR pPuk;            /* word 5 */
    CK_ULONG ulPukLen;               /* word 6 */
    CK_ULONG ulMinPukLen;            /* word 7 */
    CK_ULONG ulMaxPukRetryCount;     /* word 8 */
} CK_VL_PIN_PROFILE;

/* Mode VL_SLOT_FORMAT_PROFILES. */
typedef struct CK_VL_FORMAT_PROFILES {
    CK_UTF8CHAR_PTR pAdminPin;       /* word 0: null when the PIN is locked */
    CK_ULONG ulAdminPinLen;          /* word 1 */
    CK_VL_TOKEN_INIT_PARAMS *pInitParams; /* word 2 */
    CK_VL_PIN_PROFILE *pProfiles;    /* word 3 */
    CK_ULONG ulProfilesCount;        /* word 4: at most VL_MAX_PROFILES */
} CK_VL_FORMAT_PROFILES;

#define VL_MAX_PROFILES 5UL

/* ---- C_EX_SlotManage modes and records ---------------------------------- */

#define VL_SLOT_FORMAT_PROFILES     129UL /* CK_VL_FORMAT_PROFILES */
#define VL_SLOT_PROFILES_COUNT      130UL /* CK_VL_PROFILES_COUNT */
#define VL_SLOT_WRITE_FIRMWARE      133UL /* CK_VL_FIRMWARE_IMAGE */
#define VL_SLOT_VERIFICATION_KEY    134UL /* CK_VL_ATTRIBUTE_LIST */
#define VL_SLOT_RESTART             135UL /* CK_ATTRIBUTE {CKA_VL_ADMIN_PIN} */

typedef struct CK_VL_PROFILES_COUNT {
    CK_ULONG reserved;               /* word 0: 0 */
    CK_ULONG ulProfilesCount;        /* word 1: filled by the module */
} CK_VL_PROFILES_COUNT;

typedef struct CK_VL_FIRMWARE_IMAGE {
    CK_BYTE_PTR pData;               /* the whole image file */
    CK_ULONG ulDataLen;
} CK_VL_FIRMWARE_IMAGE;

/* Mode 134: {1, attributes CKA_GOSTR3410_PARAMS and CKA_VALUE, 2}; a null
 * pValue is a size query as in C_GetAttributeValue. */
typedef struct CK_VL_ATTRIBUTE_LIST {
    CK_ULONG ulKeyNumber;            /* word 0: 1, the software verification key */
    CK_ATTRIBUTE_PTR pTemplate;      /* word 1 */
    CK_ULONG ulCount;                /* word 2 */
} CK_VL_ATTRIBUTE_LIST;

/* ---- C_EX_TokenManage ---------------------------------------------------- */

#define VL_TOKEN_WRITE_TRUSTED_ROOTS 129UL /* CK_VL_TRUSTED_STORAGE, SO logged in */

typedef struct CK_VL_TRUSTED_STORAGE {
    CK_ATTRIBUTE_PTR pAttributes;    /* CKA_VL_TRUSTED_ROOTS first, then the storage settings */
    CK_ULONG ulCount;
} CK_VL_TRUSTED_STORAGE;

typedef struct CK_VL_CERTIFICATE_ENTRY {
    CK_ATTRIBUTE_PTR pTemplate;      /* a certificate object's attributes with CKA_VALUE */
    CK_ULONG ulCount;
} CK_VL_CERTIFICATE_ENTRY;

typedef struct CK_VL_TRUSTED_ROOTS {
    CK_ULONG reserved;               /* word 0: 0 */
    CK_ULONG ulEntrySize;            /* word 1: 16 */
    CK_ULONG ulEntryVersion;         /* word 2: 4 */
    CK_VL_CERTIFICATE_ENTRY *pEntries; /* word 3 */
    CK_ULONG ulEntriesCount;         /* word 4 */
} CK_VL_TRUSTED_ROOTS;

typedef struct CK_VL_TRIPLE {
    CK_ULONG reserved;               /* 0 */
    CK_ULONG ulFirst;
    CK_ULONG ulSecond;
} CK_VL_TRIPLE;

/* ---- The extended function list ------------------------------------------ */

typedef CK_RV (*CK_C_EX_GetTokenInfoExtended)(CK_SLOT_ID slotID, CK_VL_TOKEN_INFO_EXTENDED *pInfo);
typedef CK_RV (*CK_C_EX_InitToken)(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pAdminPin, CK_ULONG ulAdminPinLen,
                                   CK_VL_TOKEN_INIT_PARAMS *pInitParams);
typedef CK_RV (*CK_C_EX_SlotManage)(CK_SLOT_ID slotID, CK_ULONG ulMode, CK_VOID_PTR pValue);
typedef CK_RV (*CK_C_EX_TokenManage)(CK_SESSION_HANDLE hSession, CK_ULONG ulMode, CK_VOID_PTR pValue);

typedef struct CK_FUNCTION_LIST_EXTENDED {
    CK_VERSION version;
    CK_C_EX_GetTokenInfoExtended C_EX_GetTokenInfoExtended;
    CK_C_EX_InitToken C_EX_InitToken;
    CK_C_EX_SlotManage C_EX_SlotManage;
    CK_C_EX_TokenManage C_EX_TokenManage;
} CK_FUNCTION_LIST_EXTENDED;
typedef CK_FUNCTION_LIST_EXTENDED *CK_FUNCTION_LIST_EXTENDED_PTR;
typedef CK_FUNCTION_LIST_EXTENDED_PTR *CK_FUNCTION_LIST_EXTENDED_PTR_PTR;

CK_RV C_EX_GetFunctionListExtended(CK_FUNCTION_LIST_EXTENDED_PTR_PTR ppFunctionList);
typedef CK_RV (*CK_C_EX_GetFunctionListExtended)(CK_FUNCTION_LIST_EXTENDED_PTR_PTR ppFunctionList);

#ifdef __cplusplus
}
#endif

#endif /* VLPKCS11EXT_H */
