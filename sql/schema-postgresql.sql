-- The workstation's tables on PostgreSQL. The program never creates, alters
-- or drops tables: an administrator loads this script once into an empty
-- database, e.g. psql -v ON_ERROR_STOP=1 -d <database> -f schema-postgresql.sql
--
-- Ids are identity columns: the database assigns them on insert, and the
-- program reads the new Tokens id back with lastval(). Dates are UTC, stored
-- without a time zone. Public keys of certificates are raw bytes; the
-- administrator tables keep keys as lower-case hexadecimal text.

CREATE TABLE Tokens (
    Id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    Serial text NOT NULL,
    Firmware1 varchar(64),  -- lower-case hex SHA-256 of each firmware image, NULL when unused
    Firmware2 varchar(64),
    Firmware3 varchar(64),
    Firmware4 varchar(64),
    ProfilesCount integer NOT NULL
);
CREATE INDEX Tokens_Serial ON Tokens (Serial);

CREATE TABLE BusinessSystems (
    Thumbprint varchar(64) PRIMARY KEY,  -- lower-case hex SHA-256 of the fields
    SysName text NOT NULL,
    InternetAddress text NOT NULL,
    TlsServer text NOT NULL,
    ClientType text NOT NULL
);

CREATE TABLE BusinessSystems2Token (
    TokenId integer NOT NULL REFERENCES Tokens (Id),
    BusinessSystemId varchar(64) NOT NULL REFERENCES BusinessSystems (Thumbprint)
);
CREATE INDEX BusinessSystems2Token_TokenId ON BusinessSystems2Token (TokenId);

CREATE TABLE Certificates (
    Id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    Thumbprint varchar(95) NOT NULL,  -- colon hex SHA-256 of the DER
    RawData text,                     -- PEM
    Serial text,
    StartDate timestamp without time zone,  -- UTC
    EndDate timestamp without time zone,    -- UTC
    CommonName text,
    Issuer text,
    PublicKey bytea,
    Archived boolean NOT NULL DEFAULT false,
    Type integer NOT NULL,  -- 1 TLS, 2 transport, 3 root, 4 CA, 5 administrator
    UNIQUE (Thumbprint, Type)
);

CREATE TABLE Certificates2Token (
    TokenId integer NOT NULL REFERENCES Tokens (Id),
    CertId integer NOT NULL REFERENCES Certificates (Id)
);
CREATE INDEX Certificates2Token_TokenId ON Certificates2Token (TokenId);

CREATE TABLE Initializations (
    Id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    TokenId integer NOT NULL REFERENCES Tokens (Id),
    AdminTokenSerial text,                              -- NULL: partial initialisation
    AdminCertId integer REFERENCES Certificates (Id),   -- NULL: partial initialisation
    RuvevVersion varchar(40) NOT NULL
);

CREATE TABLE FirmwaresUpdate (
    Id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    TokenId integer NOT NULL REFERENCES Tokens (Id),
    RuvevVersion varchar(40) NOT NULL
);

CREATE TABLE GenerateAdminCertRequests (
    Id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    TokenSerial text NOT NULL,
    RawRequestData text NOT NULL,  -- PKCS#10 PEM
    PublicKey text NOT NULL,       -- lower-case hex
    RuvevVersion varchar(40) NOT NULL
);

CREATE TABLE ImportAdminCertificates (
    Id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    TokenSerial text NOT NULL,
    AdminCertId integer NOT NULL REFERENCES Certificates (Id),
    RuvevVersion varchar(40) NOT NULL,
    RequestId integer NOT NULL REFERENCES GenerateAdminCertRequests (Id)
);
