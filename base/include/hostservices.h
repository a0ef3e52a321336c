// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"

#include <QString>

#include <functional>

/**
 * Reversible encoder for stored passwords: AES-256-GCM under the deployment's store key,
 * then Base64 without line breaks. `encode` false decodes; a text that fails to decode
 * (wrong key, tampered, not ours) decodes to an empty string.
 */
ACCOUNTHOST_EXPORT QString Encode_Decode(const QString& text, bool encode);

/**
 * Renders `content` as a QR code into a JPEG at `path` (mode 0600, never written through a
 * symbolic link), `width` x `height` with a quiet zone; a size too small for readable modules
 * gives a larger image. True when the file was written. Refused (false, one log line that
 * never names the file) when the path is a link, another user's file or one with other hard
 * links, or when its directory is missing or not private (HostPaths::checkPrivateDir()).
 */
ACCOUNTHOST_EXPORT bool crateQRcode(QString content, int width, int height, const QString& path);

/** The host's login dialog. Without an installed hook it writes one log line. */
ACCOUNTHOST_EXPORT void callLogin(
    int account_id, int err, const QString& loginName, const QString& strCode, int loginMode);

using LoginDialogHook = std::function<void(
    int account_id, int err, const QString& loginName, const QString& strCode, int loginMode)>;
/** Installs (or, with an empty hook, removes) the host's login-dialog callback. */
ACCOUNTHOST_EXPORT void setLoginDialogHook(LoginDialogHook hook);

using QRcodeHook = std::function<void(const QString& content, const QString& path)>;
/**
 * Installs (or, with an empty hook, removes) an observer called by crateQRcode() after each
 * image it wrote, with the encoded text and the file path (e.g. to draw it in a terminal).
 */
ACCOUNTHOST_EXPORT void setQRcodeHook(QRcodeHook hook);

/**
 * Loads the host's translation catalogue (account_zh_CN.qm) into the application, from where
 * the install put it (share/account/translations of the library's prefix, found relative to
 * libaccounthost, so also after the prefix was moved), else from the XDG data directories
 * (account/translations). True when loaded (or already installed). Needs a QCoreApplication.
 */
ACCOUNTHOST_EXPORT bool installAccountTranslations();
/** As installAccountTranslations(), from `directory` only: the host says where it is. */
ACCOUNTHOST_EXPORT bool installAccountTranslations(const QString& directory);
/** Removes the catalogue installAccountTranslations() installed (tests compare both states). */
ACCOUNTHOST_EXPORT void removeAccountTranslations();
