#pragma once
// The ODBC connection string the accessor hands to Qt's ODBC driver, made
// from the one the settings hold (which stays as the administrator wrote it).
//
// Qt passes the string to unixODBC as UTF-16. The SQLite driver has no
// UTF-16 entry points, so unixODBC converts the string for it, into a buffer
// of one byte per UTF-16 unit; a UTF-8 path longer than that (two letters
// beyond ASCII are enough, any in the C locale) is instead cut to the low
// byte of each unit. "Базы" reaches the driver as "\x11" "07K", and a "л"
// becomes the ';' that ends the value. So a SQLite path that is not all
// ASCII goes as a file: URI, its UTF-8 bytes percent-encoded, which SQLite
// reads back into the same file name. Drivers with UTF-16 entry points
// (PostgreSQL's, SQL Server's) get the string whole and are left alone.
#include <QString>

// A string without "DRIVER=" (case-sensitive) names a data source of SQL
// Server and gets "DRIVER={SQL Server};" in front. When the first DRIVER
// names a SQLite driver, the first Database value, when it holds a
// character beyond ASCII and is not in braces, becomes a file: URI:
// "file://" before an absolute path, "file:" before a relative one, every
// byte of the path's UTF-8 but the unreserved characters and '/'
// percent-encoded; a byte that settings.ini held outside UTF-8, which its
// codec reads as U+DC80..U+DCFF, is encoded as that byte. A value that is a file: URI already only has its
// characters beyond ASCII encoded. Everything else is kept as written.
QString odbcConnectionString(QString written);
