#include "workflows/meta_types.h"

#include "workflows/login_result.h"

#include <QMetaType>

void registerWorkflowMetaTypes()
{
    qRegisterMetaType<LoginResult>("LoginResult");
}
