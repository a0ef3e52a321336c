// SPDX-License-Identifier: BSD-3-Clause
#include "storecommands.h"
#include "clitr.h"

#include "accountstore.h"
#include "cliapp.h"
#include "resultview.h"
#include "terminaltext.h"

#include "storekeys.h"

#include <QJsonArray>

namespace {

int runList(CliApp& app, const QCommandLineParser&)
{
    QVector<MailAccount> rows;
    if (!AccountStore::all(rows)) {
        app.error(Ctl::tr("the account store cannot be read: %1").arg(AccountStore::lastError()));
        return ExitStore;
    }
    CliResult result(QStringLiteral("accounts"));
    result.setOk(true);
    result.set(QStringLiteral("code"), 0);
    result.set(QStringLiteral("count"), rows.size());
    QJsonArray list;
    for (const MailAccount& row : rows) {
        QJsonObject o = ResultView::account(ResultView::storedRecord(row), app.showTokens());
        o.insert(QStringLiteral("id"), row.iID);
        o.insert(QStringLiteral("hasPassword"), !row.sPassword.isEmpty());
        o.remove(QStringLiteral("userId"));
        list.append(o);
    }
    if (app.json()) {
        result.set(QStringLiteral("accounts"), list);
        app.print(result);
        return ExitOk;
    }
    if (rows.isEmpty()) {
        app.info(Ctl::tr("no stored accounts"));
        return ExitOk;
    }
    // Columns as wide as their widest cell, counted in terminal columns: a Chinese header
    // or account name takes two per character.
    QVector<QStringList> table {{Ctl::tr("ID"), Ctl::tr("ACCOUNT"), Ctl::tr("MODE"),
        Ctl::tr("TOKEN"), Ctl::tr("PASSWORD")}};
    for (const MailAccount& row : rows) {
        table.append({QString::number(row.iID), TerminalText::escape(row.sAccount),
            ResultView::modeName(row.loginMode),
            row.sToken.isEmpty()   ? Ctl::tr("none")
                : app.showTokens() ? row.sToken
                                   : CliResult::mask(row.sToken),
            row.sPassword.isEmpty() ? Ctl::tr("no") : Ctl::tr("kept")});
    }
    QVector<int> widths(table.first().size(), 0);
    for (const QStringList& cells : table) {
        for (int i = 0; i < cells.size(); ++i) {
            widths[i] = qMax(widths[i], TerminalText::width(cells.at(i)));
        }
    }
    for (const QStringList& cells : table) {
        QString line;
        for (int i = 0; i < cells.size(); ++i) {
            line += i + 1 < cells.size() ? TerminalText::pad(cells.at(i), widths[i] + 2)
                                         : cells.at(i);
        }
        app.info(line);
    }
    return ExitOk;
}

int runRemove(CliApp& app, const QCommandLineParser& p)
{
    const QString account = p.value(QStringLiteral("account")).trimmed();
    const AccountStore::Removal removal = AccountStore::remove(account);
    if (removal == AccountStore::Removal::StoreFailed) {
        app.error(
            Ctl::tr("the account store cannot be written: %1").arg(AccountStore::lastError()));
        return ExitStore;
    }
    const bool removed = removal == AccountStore::Removal::Removed;
    CliResult result(QStringLiteral("remove"));
    result.setOk(removed);
    result.set(QStringLiteral("code"), removed ? 0 : -1);
    result.set(QStringLiteral("message"),
        removed ? Ctl::tr("removed %1").arg(account)
                : Ctl::tr("account %1 is not stored").arg(account));
    result.set(QStringLiteral("account"), account);
    app.print(result);
    // Text results of a failure are on stderr already.
    if (!removed && app.json()) {
        app.error(Ctl::tr("remove failed: account %1 is not stored").arg(account));
    }
    return removed ? ExitOk : ExitFailed;
}

QString whereName(StoreKeys::Where where)
{
    switch (where) {
    case StoreKeys::Where::Keyring:
        return QStringLiteral("keyring");
    case StoreKeys::Where::Moving:
        return QStringLiteral("moving");
    case StoreKeys::Where::Deployment:
        break;
    }
    return QStringLiteral("deployment");
}

int runKeys(CliApp& app, const QCommandLineParser& p)
{
    // Moved before the store is open here: a move needs the store to itself.
    if (p.isSet(QStringLiteral("move"))) {
        const QString error = StoreKeys::moveToKeyring();
        if (!error.isEmpty()) {
            app.error(Ctl::tr("the account store was not moved into the keyring: %1").arg(error));
            return ExitStore;
        }
    }
    if (!AccountStore::loadHostList()) {
        app.reportStoreFailure();
        return ExitStore;
    }
    const StoreKeys::Where where = StoreKeys::where();
    CliResult result(QStringLiteral("keys"));
    result.setOk(true);
    result.set(QStringLiteral("code"), 0);
    result.set(QStringLiteral("where"), whereName(where));
    result.set(QStringLiteral("message"), StoreKeys::describe());
    if (where == StoreKeys::Where::Keyring) {
        result.set(QStringLiteral("service"), StoreKeys::keyringService());
    }
    if (app.json()) {
        app.print(result);
    } else {
        app.info(Ctl::tr("keys of the account store: %1").arg(StoreKeys::describe()));
    }
    return ExitOk;
}

} // namespace

void StoreCommands::registerAll(CliApp& app)
{
    CliCommand keys {QStringLiteral("keys"), Ctl::tr("Say where the store's keys are; move them."),
        Ctl::tr("Says where the keys of the account store are: the desktop keyring (Secret "
                "Service) or the deployment file. With --move, a store that still uses the "
                "deployment's keys is moved into the keyring first (also when the setting "
                "secretStore is file); no other program may have the store open."),
        {QStringLiteral("accountctl keys"), QStringLiteral("accountctl keys --move")},
        [](QCommandLineParser& p) {
            p.addOption({QStringLiteral("move"),
                Ctl::tr("Move the store's keys into the desktop keyring.")});
        },
        runKeys};
    keys.opensStore = false;
    app.addCommand(keys);
    app.addCommand({QStringLiteral("accounts"), Ctl::tr("List the stored accounts."),
        Ctl::tr("Lists the usable stored accounts; tokens are masked unless "
                "--show-token is given, passwords are never shown."),
        {QStringLiteral("accountctl accounts --json")}, nullptr, runList});
    CliCommand remove {QStringLiteral("remove"), Ctl::tr("Remove a stored account."),
        Ctl::tr("Deletes the stored account (its row and the host's list entry)."),
        {QStringLiteral("accountctl remove --account 13800000000")},
        [](QCommandLineParser& p) {
            p.addOption({QStringLiteral("account"), Ctl::tr("The account to remove."),
                QStringLiteral("name")});
        },
        runRemove};
    remove.needsAccount = true;
    app.addCommand(remove);
}
