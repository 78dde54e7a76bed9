#pragma once
// Business-system list files made without our code (make_bs_list_fixtures.py):
// the list text from python's cp1251 codec, signed by Debian's GOST engine
// through `openssl cms -sign -binary -nodetach -nocerts`. Made once per
// build tree, in <build>/testing/bs-list-fixtures.
//
// Lists (name: content lines, each ended by CR LF unless said otherwise):
//   two_rows           ICMSC | A;addr;srv;1; | Б;b;c;2;
//   cyrillic           ICMSC | Система «Ёлка» №1;ёлка.рф;tls.ёлка.рф:443;2;
//                            | Касса — тонкий клиент;касса.рф;сервер;1;
//   three_parts        ICMSC | X;Y;Z
//   extra_parts        ICMSC | X;Y;Z;1;extra;more
//   empty_field        ICMSC | X;;Z;1;
//   space_fields       ICMSC | " ; ; ; ;" (every field one space)
//   blank_lines        ICMSC | (empty) | A;addr;srv;1; | (empty) | (empty)
//   header_only        ICMSC
//   empty              no bytes at all (the text of a list without rows)
//   no_final_line_end  ICMSC | A;addr;srv;1;   (no CR LF after the last line)
//   lf_only            ICMSC, A;addr;srv;1;, Б;b;c;2;, each ended by LF alone
//   no_header          A;addr;srv;1; | Б;b;c;2;
//   bad_third_line     ICMSC | A;addr;srv;1; | Б;b;c;2; | X;Y | C;c;c;1;
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

namespace vltest {

enum class BsListForm {
    Pem,          // PEM with CR LF lines, as the workstation writes list files
    PemLf,        // PEM with LF lines, as openssl writes it
    Der,          // DER
    BareBase64,   // the PEM's Base64 lines without the marker lines, CR LF
    DetachedPem,  // a signature of the content without the content
};

// The fixture directory; made on first use.
const std::string &bsListFixtureDir();
// Path of a list in one form.
QString bsListPath(const std::string &list, BsListForm form);
// The bytes of a list in one form.
QByteArray bsListFile(const std::string &list, BsListForm form);
// The signed content: the list text as python's cp1251 codec writes it.
QByteArray bsListContent(const std::string &list);
// hashlib's thumbprints of the list's systems, in order (lists that parse).
QStringList bsListThumbprints(const std::string &list);
// The signer's certificate (PEM) and key, for checking a signature with
// `openssl cms -verify ... -certfile`.
QString bsListSignerCertificatePath();
QString bsListSignerKeyPath();

}  // namespace vltest
