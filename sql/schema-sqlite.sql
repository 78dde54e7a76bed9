-- The workstation's tables in an embedded SQLite database file. The program
-- never creates, alters or drops tables: scripts/run.sh (or an administrator)
-- makes the file once, e.g. sqlite3 <file> < schema-sqlite.sql
--
-- Ids are INTEGER PRIMARY KEY AUTOINCREMENT: SQLite assigns them on insert,
-- never reuses one, and the program reads the new Tokens id back with
-- last_insert_rowid(). Dates are UTC text ('YYYY-MM-DD HH:MM:SS'), declared
-- TIMESTAMP so that the ODBC driver reports them as dates. Public keys of
-- certificates are raw bytes (BLOB); the administrator tables keep keys as
-- lower-case hexadecimal text.

CREATE TABLE Tokens (
    Id INTEGER PRIMARY KEY AUTOINCREMENT,
    Serial TEXT NOT NULL,
    Firmware1 VARCHAR(64),  -- lower-case hex SHA-256 of each firmware image, NULL when unused
    Firmware2 VARCHAR(64),
    Firmware3 VARCHAR(64),
    Firmware4 VARCHAR(64),
    ProfilesCount INTEGER NOT NULL
);
CREATE INDEX Tokens_Serial ON Tokens (Serial);

CREATE TABLE BusinessSystems (
    Thumbprint VARCHAR(64) PRIMARY KEY NOT NULL,  -- lower-case hex SHA-256 of the fields
    SysName TEXT NOT NULL,
    InternetAddress TEXT NOT NULL,
    TlsServer TEXT NOT NULL,
    ClientType TEXT NOT NULL
);

CREATE TABLE BusinessSystems2Token (
    TokenId INTEGER NOT NULL REFERENCES Tokens (Id),
    BusinessSystemId VARCHAR(64) NOT NULL REFERENCES BusinessSystems (Thumbprint)
);
CREATE INDEX BusinessSystems2Token_TokenId ON BusinessSystems2Token (TokenId);

CREATE TABLE Certificates (
    Id INTEGER PRIMARY KEY AUTOINCREMENT,
    Thumbprint VARCHAR(95) NOT NULL,  -- colon hex SHA-256 of the DER
    RawData TEXT,                     -- PEM
    Serial TEXT,
    StartDate TIMESTAMP,              -- UTC
    EndDate TIMESTAMP,                -- UTC
    CommonName TEXT,
    Issuer TEXT,
    PublicKey BLOB,
    Archived BOOLEAN NOT NULL DEFAULT 0,
    Type INTEGER NOT NULL,  -- 1 TLS, 2 transport, 3 root, 4 CA, 5 administrator
    UNIQUE (Thumbprint, Type)
);

CREATE TABLE Certificates2Token (
    TokenId INTEGER NOT NULL REFERENCES Tokens (Id),
    CertId INTEGER NOT NULL REFERENCES Certificates (Id)
);
CREATE INDEX Certificates2Token_TokenId ON Certificates2Token (TokenId);

CREATE TABLE Initializations (
    Id INTEGER PRIMARY KEY AUTOINCREMENT,
    TokenId INTEGER NOT NULL REFERENCES Tokens (Id),
    AdminTokenSerial TEXT,                           -- NULL: partial initialisation
    AdminCertId INTEGER REFERENCES Certificates (Id), -- NULL: partial initialisation
    RuvevVersion VARCHAR(40) NOT NULL
);

CREATE TABLE FirmwaresUpdate (
    Id INTEGER PRIMARY KEY AUTOINCREMENT,
    TokenId INTEGER NOT NULL REFERENCES Tokens (Id),
    RuvevVersion VARCHAR(40) NOT NULL
);

CREATE TABLE GenerateAdminCertRequests (
    Id INTEGER PRIMARY KEY AUTOINCREMENT,
    TokenSerial TEXT NOT NULL,
    RawRequestData TEXT NOT NULL,  -- PKCS#10 PEM
    PublicKey TEXT NOT NULL,       -- lower-case hex
    RuvevVersion VARCHAR(40) NOT NULL
);

CREATE TABLE ImportAdminCertificates (
    Id INTEGER PRIMARY KEY AUTOINCREMENT,
    TokenSerial TEXT NOT NULL,
    AdminCertId INTEGER NOT NULL REFERENCES Certificates (Id),
    RuvevVersion VARCHAR(40) NOT NULL,
    RequestId INTEGER NOT NULL REFERENCES GenerateAdminCertRequests (Id)
);
