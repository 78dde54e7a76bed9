#include "workflows/meta_types.h"

#include "token/classes/login_result.h"
#include "workflows/firmware_update_result.h"
#include "workflows/pkcs10_request.h"
#include "workflows/prepare_admin_token_result.h"

#include <QMetaType>

void registerWorkflowMetaTypes()
{
    qRegisterMetaType<LoginResult>("LoginResult");
    qRegisterMetaType<Pkcs10RequestField>("Pkcs10RequestField");
    qRegisterMetaType<Pkcs10RequestMap>("Pkcs10RequestMap");
    qRegisterMetaType<PrepareAdminTokenResult>("PrepareAdminTokenResult");
    qRegisterMetaType<FirmwareUpdateResult>("FirmwareUpdateResult");
    qRegisterMetaType<UpdateResult>("UpdateResult");
}
