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

/** Renders `content` as a QR code into a JPEG at `path` (mode 0600); true when the file exists. */
ACCOUNTHOST_EXPORT bool crateQRcode(QString content, int width, int height, const QString& path);

/** The host's login dialog. Without an installed hook it writes one log line. */
ACCOUNTHOST_EXPORT void callLogin(int account_id, int err, const QString& loginName,
                                  const QString& strCode, int loginMode);

using LoginDialogHook = std::function<void(int account_id, int err, const QString& loginName,
                                           const QString& strCode, int loginMode)>;
/** Installs (or, with an empty hook, removes) the host's login-dialog callback. */
ACCOUNTHOST_EXPORT void setLoginDialogHook(LoginDialogHook hook);

/** Loads the host's translation catalogue (Chinese) into the application; true when loaded. */
ACCOUNTHOST_EXPORT bool installAccountTranslations();
