#include "files/business_system.h"

QString BusinessSystem::toLine() const
{
    return name + ';' + internetAddress + ';' + tlsServer + ';' + clientType + ';';
}
