#pragma once
// Test support for everything that works on tokens (library
// vl_token_testing; in CMake also call vl_needs_token_programs(<test>) so
// that vltoken, the token module and the device-service helper are built
// first). One test program is one process: the token module, the engine and
// the token monitor are process-wide.
//
//   token_process.h    the process set-up as the workstation's start-up does
//                      it (QCoreApplication, Certificate/CaHost, loadEngine, a
//                      private token bus, initializePkcs11, optionally the
//                      real device-service helper and the monitor's thread,
//                      finalizePkcs11 at the end), and waiting for what the
//                      monitor lists.
//   private_token_bus.h the private bus (VLTOKEN_BUS in a temporary folder)
//                      and vltoken in processes of its own: create, plug,
//                      unplug, restart, fail.
//   monitor_events.h   a thread-safe record of the monitor's signals.
//   token_fixtures.h   the bank's PKI made by openssl with Debian's GOST
//                      engine (root, intermediate CA, CRLs), an
//                      administrator token ready for issuing and signing,
//                      and firmware images signed by openssl.
//
// A program of an initialisation, firmware-update or GUI test:
//
//     #include "testing/tokens/token_testing.h"
//
//     const auto *const tokenProcess = vltokentest::installTokenProcess(
//         {/*startMonitor=*/true, /*startDeviceService=*/true});
//
//     TEST(Initialisation, PreparesATokenFromStartToEnd) {
//         auto &bus = vltokentest::TokenProcess::current().tokens();
//         const auto admin = vltokentest::createReadyAdminToken();
//         bus.create("00C0FFEE", {"--verification-key", vltokentest::firmwareVerificationKey()});
//         auto user = vltokentest::waitForUserToken(vltokentest::decimalSerial("00C0FFEE"));
//         const QByteArray image = vltokentest::makeSignedFirmwareImage();
//         ...
//     }
//
// The administrator token is logged in (its user PIN was checked), as the
// initialisation page leaves it; certificates it issues verify with
// `openssl verify -CAfile root.pem -untrusted <writeAdminChainFile>`.
#include "testing/tokens/monitor_events.h"
#include "testing/tokens/private_token_bus.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/tokens/token_process.h"
