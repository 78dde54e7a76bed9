/*
 * Makes the workflow result and request types known to Qt by name, so that queued connections can
 * copy them when a signal crosses threads.
 */
#include "workflows/meta_types.h"

#include "token/classes/login_result.h"
#include "token/crl_record.h"
#include "workflows/firmware_update_result.h"
#include "workflows/init_token_result.h"
#include "workflows/init_token_view_state.h"
#include "workflows/initialize_result.h"
#include "workflows/pkcs10_request.h"
#include "workflows/prepare_admin_token_result.h"

#include <QMetaType>

void registerWorkflowMetaTypes()
{
    // The string has to match the spelling in SIGNAL and SLOT signatures, because a queued
    // connection looks the argument type up by that name.
    qRegisterMetaType<LoginResult>("LoginResult");
    qRegisterMetaType<InitTokenViewState>("InitTokenViewState");
    qRegisterMetaType<InitTokenResult>("InitTokenResult");
    qRegisterMetaType<InitializeResult>("InitializeResult");
    qRegisterMetaType<CrlRecord>("CrlRecord");
    qRegisterMetaType<Pkcs10RequestField>("Pkcs10RequestField");
    qRegisterMetaType<Pkcs10RequestMap>("Pkcs10RequestMap");
    qRegisterMetaType<PrepareAdminTokenResult>("PrepareAdminTokenResult");
    qRegisterMetaType<FirmwareUpdateResult>("FirmwareUpdateResult");
    qRegisterMetaType<UpdateResult>("UpdateResult");
}
