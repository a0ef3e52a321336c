// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "account_export.h"
#include "base/singleton.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <string>

/**
 * Stateless helpers: login-payload cryptography, device identity, small account helpers.
 * Every function may be called from any thread; none takes a lock.
 */
class ACCOUNT_EXPORT AccountCommon
{
public:
    // --- login payload cryptography

    /**
     * Opens the AES-encrypted login reply `body` ({"code": "...", "data": "<hex>"}), keyed with
     * the UTF-8 bytes of `secretKey`. `err` is -1 until "code" has been read, then that code.
     * False only for an empty input or a failed decryption; `plainText` is written only on a
     * successful decryption. A reply that is not JSON, lacks "code"/"data", or carries
     * 200059541 returns true with `plainText` untouched. `md5` plays no part.
     */
    static bool decryptLoginResponse(const QString& body, const QString& password,
        const QString& secretKey, QString& plainText, qint64& err, const bool md5);
    /** SHA-1 hex of the deployment's hashing prefix + `password`; lower-case when `bOldUserDomain`.
     */
    static QString getShaPassword(const QString& password, bool bOldUserDomain);
    /** 16 upper-case hex ASCII bytes derived from `password` and `secretKey`; empty for empty
     * input. */
    static QByteArray getAesSecretKey(const QString& password, const QString& secretKey, bool md5);

    // --- device identity

    static QString getVersion();
    static QString getVersionSource();
    /** Always "unkown". */
    static std::string getSystemVersion();
    static QString getPrettyProductName();
    static QString getLocalHostName();
    /** Available geometry of the primary screen as "<w>X<h>"; empty without a screen. */
    static QString getResolution();
    static QString getNativeLanguageName();
    /** True when `strID` is unusable as a hardware id. */
    static bool checkWrongfulID(QString strID);
    /**
     * The machine id (32 upper-case hex characters) stored under "machine" in the per-user
     * settings file (organisation "kestrelvault", application "machineid"); generated and
     * stored on first use. A stored value is returned unchanged, even an empty one.
     */
    static QString getMachineUniqueId();
    /**
     * Why the last getMachineUniqueId() of this process could not read or store the id (the
     * settings file or its directory refused, or the file not written), naming the file: an
     * identity not stored is drawn afresh by every process, a new device each time. Empty
     * when it was read or stored.
     */
    static QString machineIdError();
    /** The firmware UUID reported by "wmic csproduct get uuid", or a fallback. May block 30 s. */
    static QString getBootUID();
    /** The first network interface's hardware address without ":"; empty without interfaces. */
    static QString getMacAddress();
    /** A fresh random 32-character upper-case hex identifier. */
    static QString getGUID32();
    /** 16 upper-case hex characters from the processor identification (zeros where unavailable). */
    static QString getCpuId();
    static void getCpuId(unsigned int* CPUInfo, unsigned int InfoType);
    /** Fills four words from the processor identification; leaves them untouched where none. */
    static void getCpuIdex(unsigned int* CPUInfo, unsigned int InfoType, unsigned int ECXValue);

    // --- account helpers

    /** True when no character fails QChar::isDigit(); the empty text is a number. */
    static bool isNumber(const QString& str);
    /** A number of exactly 11 characters. */
    static bool isPhoneNumber(const QString& str);
    /** The account name for log lines: an 11-character text gets "****" at positions 3-6. */
    static QString AccountDesensitization(const QString& account);
    /** Hands a failed background login to the host's login dialog (callLogin). */
    static void callLoginDlg(
        int account_id, int err, const QString& loginName, const QString& strCode, int loginMode);
};

/**
 * The QR image writer. Owns the directory getAppCachePath() + "/QRcode/" (created 0700,
 * emptied when the writer is first used in a process) and writes one image at a time.
 */
class ACCOUNT_EXPORT CreateQRcode : public Singleton<CreateQRcode>
{
    friend class Singleton<CreateQRcode>;

public:
    QString QRcodePath;
    /** Held for the whole of every getQRcode() call. */
    QMutex QRcodeLock;

    /**
     * Writes a 200x200 QR image of `QRcodeString` to QRcodePath + name + ".jpg" (or name + N +
     * ".jpg" with the smallest free N), sets `QRcodeSavePath` to that path and returns the
     * renderer's result. False, with `QRcodeSavePath` left as it was, for empty input or for a
     * name that would leave the QR directory (path separator, "..", control character).
     */
    bool getQRcode(
        const QString& QRcodeString, const QString& QRcodeFileName, QString& QRcodeSavePath);

protected:
    CreateQRcode();
    ~CreateQRcode();
};
