#include "workflows/meta_types.h"

#include "token/classes/login_result.h"
#include "token/crl_record.h"
#include "workflows/init_token_result.h"
#include "workflows/init_token_view_state.h"
#include "workflows/initialize_result.h"

#include <QMetaType>

void registerWorkflowMetaTypes()
{
    qRegisterMetaType<LoginResult>("LoginResult");
    qRegisterMetaType<InitTokenViewState>("InitTokenViewState");
    qRegisterMetaType<InitTokenResult>("InitTokenResult");
    qRegisterMetaType<InitializeResult>("InitializeResult");
    qRegisterMetaType<CrlRecord>("CrlRecord");
}
