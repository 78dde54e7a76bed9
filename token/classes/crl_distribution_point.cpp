/*
 * Builds the CRL address from the configured CA host and refuses an empty host with an error
 * naming the setting's path.
 */
#include "token/classes/crl_distribution_point.h"

#include "services/exceptions.h"
#include "token/token_constants.h"
#include "token/token_settings.h"

namespace {

const char *settingPath(tokensettings::Key key)
{
    // Linear search of the settings table; a key absent from it gives an empty path.
    for (const auto &entry : tokensettings::kEntries)
        if (entry.key == key)
            return entry.path;
    return "";
}

}  // namespace

std::string crlDistributionPoint()
{
    const std::string host = tokensettings::value(tokensettings::Key::CaHost);
    if (host.empty())
        throw SettingsException(std::string("Не задан адрес удостоверяющего центра ")
                                + settingPath(tokensettings::Key::CaHost) + " в файле конфигурации settings.ini");
    return tokenconst::crlDistributionPointValue(host);
}
