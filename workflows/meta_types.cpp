#include "workflows/meta_types.h"

#include "token/classes/login_result.h"

#include <QMetaType>

void registerWorkflowMetaTypes()
{
    qRegisterMetaType<LoginResult>("LoginResult");
}
