#pragma once
// The CRL distribution point that every request of the workstation carries.
#include <string>

// "URI:http://<host>/ca/0000x509.crl" for the host of the bank's
// certification authority (Certificate/CaHost). Without a host the address
// would name no server at all, so an empty setting throws SettingsException
// naming the key instead.
std::string crlDistributionPoint();
