#!/usr/bin/env python3
"""Seeds of the fuzz targets whose inputs are records, texts or field layouts
rather than PKI files: each is packed here with struct, in the layout the
target reads. Usage: make_struct_seeds.py <seed folder>"""
import os
import struct
import sys

out = sys.argv[1]


def seed(target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def small(value):
    """A number as the targets' smallOrAny reads it."""
    return bytes([value]) if value < 0x80 else b'\x80' + struct.pack('<I', value)


def le(value, size):
    return value.to_bytes(size, 'little')


# --- GOST R 34.10 points, for key pairs that pass the import check ---------
CPRO_A = dict(p=0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97,
              a=0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd94,
              q=0xffffffffffffffffffffffffffffffff6c611070995ad10045841b09b761b893,
              g=(1, 0x8d91e471e0989cda27df505a453f2b7635294f2ddf23e3b122acc99c9e9f1e14))


def add(c, P, Q):
    p = c['p']
    if P is None:
        return Q
    if Q is None:
        return P
    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0:
        return None
    if P == Q:
        m = (3 * P[0] * P[0] + c['a']) * pow(2 * P[1], -1, p) % p
    else:
        m = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (m * m - P[0] - Q[0]) % p
    return x, (m * (P[0] - x) - P[1]) % p


def mul(c, k, P):
    R = None
    while k:
        if k & 1:
            R = add(c, R, P)
        P = add(c, P, P)
        k >>= 1
    return R


def public(c, d, size):
    x, y = mul(c, d, c['g'])
    return le(x, size) + le(y, size)


# --- software GOST library: key import ----------------------------------------
def key_import(selector, pub, priv, ukm=b'', peer=b''):
    return bytes([selector, len(pub)]) + pub + bytes([len(priv)]) + priv + bytes([len(ukm)]) + ukm + peer


d_a, d_b = 0x1f2e3d4c5b6a79880123456789abcdef, 0x7766554433221100ffeeddccbbaa9988
pub_a, pub_b = public(CPRO_A, d_a, 32), public(CPRO_A, d_b, 32)
# selector: curve index (1 = CryptoPro A, 4 = TC26 512 A), bit 3 the check, bits 4-5 the VKO hash
seed('vlcrypt_key_import', 'cpro-a-checked-vko94', key_import(1 | 8, pub_a, le(d_a, 32), b'\x01' * 8, pub_b))
seed('vlcrypt_key_import', 'cpro-a-public-only', key_import(1 | 8, pub_b, b''))
seed('vlcrypt_key_import', 'cpro-a-private-only-unchecked', key_import(1 | 16, b'', le(d_b, 32), b'\x02' * 8, pub_a))
vko_a = bytes.fromhex('c990ecd972fce84ec4db022778f50fcac726f46708384b8d458304962d7147f8'
                      'c2db41cef22c90b102f2968404f9b9be6d47c79692d81826b32b8daca43cb667')
vko_qa = bytes.fromhex('aab0eda4abff21208d18799fb9a8556654ba783070eba10cb9abb253ec56dcf5'
                       'd3ccba6192e464e6e5bcb6dea137792f2431f6c897eb1b3c0cc14327b1adc0a7'
                       '914613a3074e363aedb204d38d3563971bd8758e878c9db11403721b48002d38'
                       '461f92472d40ea92f9958c0ffa4c93756401b97f89fdbe0b5e46e4a4631cdb5a')
vko_qb = bytes.fromhex('192fe183b9713a077253c72c8735de2ea42a3dbc66ea317838b65fa32523cd5e'
                       'fca974eda7c863f4954d1147f1f2b25c395fce1c129175e876d132e94ed5a651'
                       '04883b414c9b592ec4dc84826f07d0b6d9006dda176ce48c391e3f97d102e03b'
                       'b598bf132a228a45f7201aba08fc524a2d77e43a362ab022ad4028f75bde3b79')
seed('vlcrypt_key_import', 'tc26-512a-vko2012', key_import(4 | 8 | 16, vko_qa, vko_a, bytes.fromhex('1d80603c8544c727'), vko_qb))
seed('vlcrypt_key_import', 'unknown-curve', bytes([7, 99]) + key_import(0, pub_a, le(d_a, 32))[1:])

# --- software GOST library: key unwrap ----------------------------------------
kek = bytes.fromhex('ec44b411637fc66b680e0e721642b99bb1e792ee183cab872254d5850e692ed9')
ukm = bytes.fromhex('882676dc2ccd53e3')
wrapped = bytes.fromhex('6be8cffcf11616cad1ee673b8f364fd7e36a635c4c398d9133832c5694b29def')
mac = bytes.fromhex('ea6196c4')
for variant in (0, 1):
    # cipher index 1 = CryptoPro A; variant 1 diversifies the KEK first
    seed('vlcrypt_key_unwrap', f'cpro-a-variant{variant}',
         bytes([1, variant, 8, 32, 32]) + kek + ukm + b'\0' * 8 + wrapped + mac)
seed('vlcrypt_key_unwrap', 'ukm-length-too-long', bytes([6, 0, 200, 32, 32]) + kek + ukm * 2 + wrapped + mac)

# --- software GOST library: cipher and MAC parameters -------------------------
def cipher(index, operation, key, mode, meshing=0, section=0, segment=0, iv=b'', aad=b'', split=0, text=b''):
    return (bytes([index, operation, len(key)]) + key + small(mode) + small(meshing) + small(section) +
            small(segment) + bytes([len(iv)]) + iv + bytes([len(aad)]) + aad + bytes([split]) + text)


def mac_seed(index, key, meshing=0, section=0, master=0, iv=b'', split=0, text=b''):
    return (bytes([index, 2, len(key)]) + key + small(meshing) + small(section) + small(master) +
            bytes([len(iv)]) + iv + bytes([split]) + text)


key32 = bytes.fromhex('8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef')
text = bytes(range(64)) + b'GOST fuzzing seed text' * 3
KUZ, MAGMA, G89A = 6, 5, 1
seed('vlcrypt_cipher_params', 'kuz-ecb', cipher(KUZ, 0, key32, 0, text=text[:64]))
seed('vlcrypt_cipher_params', 'kuz-ctr', cipher(KUZ, 0, key32, 2, iv=b'\x12' * 8, split=5, text=text))
seed('vlcrypt_cipher_params', 'kuz-cbc-decrypt', cipher(KUZ, 1, key32, 4, iv=b'\x34' * 16, split=16, text=text[:64]))
seed('vlcrypt_cipher_params', 'kuz-cfb-in-place', cipher(KUZ, 0x10, key32, 3, iv=b'\x56' * 16, split=3, text=text))
seed('vlcrypt_cipher_params', 'kuz-ofb', cipher(KUZ, 0, key32, 5, iv=b'\x78' * 16, split=17, text=text))
seed('vlcrypt_cipher_params', 'kuz-mgm', cipher(KUZ, 0, key32, 6, iv=b'\x11' * 15 + b'\x12', aad=b'header', split=7, text=text))
seed('vlcrypt_cipher_params', 'kuz-ctr-acpkm', cipher(KUZ, 0, key32, 2, meshing=2, section=32, iv=b'\x12' * 8, text=text))
seed('vlcrypt_cipher_params', 'magma-ctr-acpkm', cipher(MAGMA, 1, key32, 2, meshing=2, section=16, iv=b'\x12' * 4, text=text))
seed('vlcrypt_cipher_params', 'gost89-cfb-meshing', cipher(G89A, 0, key32, 3, iv=b'\x9a' * 8, split=9, text=text * 20))
seed('vlcrypt_cipher_params', 'gost89-cnt', cipher(G89A, 1, key32, 1, iv=b'\x9a' * 8, split=1, text=text))
seed('vlcrypt_cipher_params', 'huge-section', cipher(MAGMA, 0, key32, 2, meshing=2, section=0xFFFFFFF0, iv=b'\x12' * 4, text=text))
seed('vlcrypt_cipher_params', 'kuz-omac', mac_seed(KUZ, key32, split=10, text=text))
seed('vlcrypt_cipher_params', 'magma-omac-acpkm', mac_seed(MAGMA, key32, meshing=3, section=16, master=80, split=3, text=text))
seed('vlcrypt_cipher_params', 'gost89-mac-iv', mac_seed(G89A, key32, iv=b'\x01' * 8, split=8, text=text))

# --- engine parameters ---------------------------------------------------------
def der_oid(text):
    parts = [int(x) for x in text.split('.')]
    body = bytes([parts[0] * 40 + parts[1]])
    for value in parts[2:]:
        chunk = [value & 0x7f]
        value >>= 7
        while value:
            chunk.insert(0, 0x80 | (value & 0x7f))
            value >>= 7
        body += bytes(chunk)
    return b'\x06' + bytes([len(body)]) + body


def der_seq(body):
    return b'\x30' + bytes([len(body)]) + body


for i, oid in enumerate(['1.2.643.2.2.35.1', '1.2.643.2.2.35.2', '1.2.643.2.2.36.0', '1.2.643.7.1.2.1.1.1']):
    seed('engine_parameters', f'key-params-{i}', b'\x00\x00' + der_oid(oid))
seed('engine_parameters', 'algor-2001', b'\x01\x00' + der_seq(der_oid('1.2.643.2.2.35.1') + der_oid('1.2.643.2.2.30.1')))
seed('engine_parameters', 'algor-2012-256', b'\x01\x01' + der_seq(der_oid('1.2.643.2.2.35.1') + der_oid('1.2.643.7.1.1.2.2')))
seed('engine_parameters', 'algor-2012-256-tc26', b'\x01\x01' + der_seq(der_oid('1.2.643.7.1.2.1.1.1')))
seed('engine_parameters', 'algor-2012-512', b'\x01\x02' + der_seq(der_oid('1.2.643.7.1.2.1.2.1')))
for i, text in enumerate(['A', 'XB', 'TCB', 'id-tc26-gost-3410-2012-512-paramSetC', '1.2.643.2.2.35.3']):
    seed('engine_parameters', f'paramset-{i}', bytes([2, i % 3]) + text.encode())
seed('engine_parameters', 'mac-hexkey', bytes([3, 0 + 4 * 1]) + key32.hex().encode())
seed('engine_parameters', 'mac-key', bytes([3, 1 + 4 * 0]) + b'k' * 32)
seed('engine_parameters', 'mac-paramset', bytes([3, 0 + 4 * 2]) + b'id-Gost28147-89-CryptoPro-A-ParamSet')

# --- settings.ini ----------------------------------------------------------------
seed('settings_ini', 'full', '''[General]
RecentlyUsedBsFiles=/bs/one.xml, /bs/two.xml
RecentlyUsedCaCerts=@Invalid()
LastTimeUsedFirmwaresForUpdate=/fw/u1.bin, /fw/u2.bin
LastTimeUsedBusinessSystemFileName=/bs/last.xml

[ProfileSettings]
ProfilesCountByDefault=3

[Database]
ConnectionString="DRIVER={SQLite3};DATABASE=/tmp/x.db"
ConnectOptions="SQL_ATTR_LOGIN_TIMEOUT=5"

[Printer]
Name=Envelopes
CorrectionSize=70000
CurrentPrintedCount=250
EnablePrintingCorrection=true
PrintedEnvelopesPerCorrection=40
RawEncoding=IBM866
RawPrint=false

[Token]
ResetAllDrivesTimeout=240
ResetDriveTimeout=45
ManualReconnect=true
MaxUnusedDevices=abc

[KeyPairParameters]
AdminKeyPairParamset=A
UserKeyPairParamset=XB

[Certificate]
WarnDays=14
CaHost=ca.example.test

[CertificateSkipList]
List\\size=3
List\\1\\Thumbprint=AA11
List\\1\\Comment=first
List\\3\\Thumbprint=BB22
List\\3\\Comment="\\x43e\\x440\\x442"

[RegistryCleanup]
CleanupStartExeKeysOnLaunch=true
''')
seed('settings_ini', 'huge-skip-list', '[Database]\nConnectionString=x\n[CertificateSkipList]\nList\\size=2147483647\n')
seed('settings_ini', 'no-connection-string', '[Database]\nConnectionString=\n')

# --- firmware images ------------------------------------------------------------
HEADER = struct.Struct('>IHII128sQII160sHBQQ32s')


def firmware(version=1, os_byte=1, payload=b'firmware payload' * 8):
    return HEADER.pack(0x00AB12CD, version, 1, 2, bytes(range(128)), 1700000000, 3, 4, b'\x5a' * 160, 5,
                       os_byte, 6, 7, b'\xa5' * 32) + payload


seed('files_firmware_image', 'windows', firmware())
seed('files_firmware_image', 'mac-no-payload', firmware(os_byte=2, payload=b''))
seed('files_firmware_image', 'version-2', firmware(version=2))
seed('files_firmware_image', 'short-header', firmware()[:200])

# --- business-system list texts (mode byte 1: a text, not a file) ---------------
seed('files_business_system_list', 'text', b'\x01' + 'ICMSC\r\nБанк-клиент;https://bank.test;tls.bank.test:443;2;\r\n'
     'Thin;http://a.test;b.test:443;1;extra\r\n\r\n'.encode('cp1251'))
seed('files_business_system_list', 'short-line', b'\x01ICMSC\r\nonly;three;parts\r\n')

# --- the helper's channel and command line ------------------------------------
def record(command, argument):
    return b'\x08' + struct.pack('<B3xI', command, argument)


seed('pipe_message', 'every-command', record(1, 0) + record(2, 0x0A0B0C0D) + record(3, 0) + record(7, 1) + record(9, 0))
seed('pipe_message', 'short-then-long', b'\x05' + b'\x02\0\0\0\x01' + b'\x0b' + b'\x02' * 11)
seed('pipe_message', 'empty-record', b'\x00' + record(2, 0x12345678))
seed('helper_command_line', 'remove', 'remove')
seed('helper_command_line', 'restartall', 'restartall')
seed('helper_command_line', 'restartone', 'restartone\x000A0B0C0D')
seed('helper_command_line', 'restartone-absent', 'restartone\x0012345678')
seed('helper_command_line', 'server', 'server\x00abcdefghij')
seed('helper_command_line', 'too-many', 'restartone\x000A0B0C0D\x00extra')

# --- pkcs11: URIs -------------------------------------------------------------
seed('engine_p11_uri', 'token-object-pin', 'pkcs11:token=RuvevInit;object=PrivateKeyPrimary?pin-value=12345678')
seed('engine_p11_uri', 'every-attribute', 'pkcs11:manufacturer=Maker%20Ltd;serial=0A0B0C0D;model=M1;'
     'token=T%3bx;id=%01%02%ff;object=key?pin-source=/run/pin%2etxt')
seed('engine_p11_uri', 'percent-at-end', 'pkcs11:object=a%4')
seed('engine_p11_uri', 'empty-path-query', 'pkcs11:?pin-value=1')
