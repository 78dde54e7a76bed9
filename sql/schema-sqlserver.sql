-- The workstation's tables on Microsoft SQL Server, for reference: the
-- program's statements for SQL Server are written for these tables. The
-- program never creates, alters or drops tables; an administrator runs this
-- script once in an empty database.
--
-- Ids are identity columns: the database assigns them on insert, and the
-- program reads the new Tokens id back with @@IDENTITY. Dates are UTC, stored
-- without a time zone. Public keys of certificates are raw bytes; the
-- administrator tables keep keys as lower-case hexadecimal text.

CREATE TABLE Tokens (
    Id int IDENTITY(1,1) PRIMARY KEY,
    Serial nvarchar(128) NOT NULL,
    Firmware1 varchar(64) NULL,  -- lower-case hex SHA-256 of each firmware image, NULL when unused
    Firmware2 varchar(64) NULL,
    Firmware3 varchar(64) NULL,
    Firmware4 varchar(64) NULL,
    ProfilesCount int NOT NULL
);
CREATE INDEX Tokens_Serial ON Tokens (Serial);

CREATE TABLE BusinessSystems (
    Thumbprint varchar(64) NOT NULL PRIMARY KEY,  -- lower-case hex SHA-256 of the fields
    SysName nvarchar(max) NOT NULL,
    InternetAddress nvarchar(max) NOT NULL,
    TlsServer nvarchar(max) NOT NULL,
    ClientType nvarchar(16) NOT NULL
);

CREATE TABLE BusinessSystems2Token (
    TokenId int NOT NULL REFERENCES Tokens (Id),
    BusinessSystemId varchar(64) NOT NULL REFERENCES BusinessSystems (Thumbprint)
);
CREATE INDEX BusinessSystems2Token_TokenId ON BusinessSystems2Token (TokenId);

CREATE TABLE Certificates (
    Id int IDENTITY(1,1) PRIMARY KEY,
    Thumbprint varchar(95) NOT NULL,  -- colon hex SHA-256 of the DER
    RawData nvarchar(max) NULL,       -- PEM
    Serial nvarchar(128) NULL,
    StartDate datetime2(0) NULL,      -- UTC
    EndDate datetime2(0) NULL,        -- UTC
    CommonName nvarchar(max) NULL,
    Issuer nvarchar(max) NULL,
    PublicKey varbinary(max) NULL,
    Archived bit NOT NULL DEFAULT 0,
    Type int NOT NULL,  -- 1 TLS, 2 transport, 3 root, 4 CA, 5 administrator
    CONSTRAINT Certificates_Thumbprint_Type UNIQUE (Thumbprint, Type)
);

CREATE TABLE Certificates2Token (
    TokenId int NOT NULL REFERENCES Tokens (Id),
    CertId int NOT NULL REFERENCES Certificates (Id)
);
CREATE INDEX Certificates2Token_TokenId ON Certificates2Token (TokenId);

CREATE TABLE Initializations (
    Id int IDENTITY(1,1) PRIMARY KEY,
    TokenId int NOT NULL REFERENCES Tokens (Id),
    AdminTokenSerial nvarchar(128) NULL,              -- NULL: partial initialisation
    AdminCertId int NULL REFERENCES Certificates (Id), -- NULL: partial initialisation
    RuvevVersion varchar(40) NOT NULL
);

CREATE TABLE FirmwaresUpdate (
    Id int IDENTITY(1,1) PRIMARY KEY,
    TokenId int NOT NULL REFERENCES Tokens (Id),
    RuvevVersion varchar(40) NOT NULL
);

CREATE TABLE GenerateAdminCertRequests (
    Id int IDENTITY(1,1) PRIMARY KEY,
    TokenSerial nvarchar(128) NOT NULL,
    RawRequestData nvarchar(max) NOT NULL,  -- PKCS#10 PEM
    PublicKey varchar(max) NOT NULL,        -- lower-case hex
    RuvevVersion varchar(40) NOT NULL
);

CREATE TABLE ImportAdminCertificates (
    Id int IDENTITY(1,1) PRIMARY KEY,
    TokenSerial nvarchar(128) NOT NULL,
    AdminCertId int NOT NULL REFERENCES Certificates (Id),
    RuvevVersion varchar(40) NOT NULL,
    RequestId int NOT NULL REFERENCES GenerateAdminCertRequests (Id)
);
