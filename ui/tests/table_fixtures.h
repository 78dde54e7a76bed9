#pragma once
// Certificates and CRLs made by the openssl command with Debian's GOST
// engine (make_table_fixtures.sh), once per build tree, in
// <build>/ui/table-fixtures:
//   root, other_root       self-signed roots ("Корневой УЦ Банка", "Чужой корневой УЦ")
//   ca, ca2, ca3           CAs issued by root ("УЦ Банка 1" to "УЦ Банка 3")
//   each as .pem, .der, and .text (`openssl x509 -text -noout`, UTF-8 names)
//   ca_crl_1, ca_crl_2, ca_crl_2p31, ca_crl_2p31_plus_1
//                          CRLs of ca numbered 1, 2, 2^31, 2^31 + 1 (.pem;
//                          ca_crl_1 also .der and .text)
//   root_crl_a, root_crl_b CRLs of root without a number (.pem; a also .text)
//   other_crl              a CRL of other_root
// Firmware images come from the files module's fixtures (fwtest::image).
#include <QByteArray>
#include <QString>

#include <string>

namespace uitest {

QString tableFixturePath(const std::string &name);
QByteArray tableFixture(const std::string &name);

}  // namespace uitest
