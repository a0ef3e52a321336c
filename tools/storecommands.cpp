#include "storecommands.h"

#include "accountstore.h"
#include "cliapp.h"
#include "resultview.h"
#include "terminaltext.h"

#include <QJsonArray>

namespace {

int runList(CliApp& app, const QCommandLineParser&)
{
    QVector<MailAccount> rows;
    if (!AccountStore::all(rows)) {
        app.error(QStringLiteral("the account store cannot be read; the log names the reason"));
        return ExitStore;
    }
    CliResult result(QStringLiteral("accounts"));
    result.setOk(true);
    result.set(QStringLiteral("code"), 0);
    result.set(QStringLiteral("count"), rows.size());
    QJsonArray list;
    for (const MailAccount& row : rows) {
        QJsonObject o = ResultView::account(AccountStore::toAccountData(row), app.showTokens());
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
        app.info(QStringLiteral("no stored accounts"));
        return ExitOk;
    }
    app.info(
        QStringLiteral("%1  %2  %3  %4  %5")
            .arg(QStringLiteral("ID").leftJustified(4), QStringLiteral("ACCOUNT").leftJustified(24),
                QStringLiteral("MODE").leftJustified(9), QStringLiteral("TOKEN").leftJustified(8),
                QStringLiteral("PASSWORD")));
    for (const MailAccount& row : rows) {
        app.info(QStringLiteral("%1  %2  %3  %4  %5")
                     .arg(QString::number(row.iID).leftJustified(4),
                         TerminalText::escape(row.sAccount).leftJustified(24),
                         ResultView::modeName(row.loginMode).leftJustified(9),
                         (row.sToken.isEmpty()      ? QStringLiteral("none")
                                 : app.showTokens() ? row.sToken
                                                    : CliResult::mask(row.sToken))
                             .leftJustified(8),
                         row.sPassword.isEmpty() ? QStringLiteral("no") : QStringLiteral("kept")));
    }
    return ExitOk;
}

int runRemove(CliApp& app, const QCommandLineParser& p)
{
    const QString account = p.value(QStringLiteral("account")).trimmed();
    const bool removed = AccountStore::remove(account);
    CliResult result(QStringLiteral("remove"));
    result.setOk(removed);
    result.set(QStringLiteral("code"), removed ? 0 : -1);
    result.set(QStringLiteral("message"),
        removed ? QStringLiteral("removed %1").arg(account)
                : QStringLiteral("account %1 is not stored").arg(account));
    result.set(QStringLiteral("account"), account);
    app.print(result);
    if (!removed)
        app.error(QStringLiteral("remove failed: account %1 is not stored").arg(account));
    return removed ? ExitOk : ExitFailed;
}

} // namespace

void StoreCommands::registerAll(CliApp& app)
{
    app.addCommand({QStringLiteral("accounts"), QStringLiteral("List the stored accounts."),
        QStringLiteral("Lists the usable stored accounts; tokens are masked unless "
                       "--show-token is given, passwords are never shown."),
        {QStringLiteral("accountctl accounts --json")}, nullptr, runList});
    CliCommand remove {QStringLiteral("remove"), QStringLiteral("Remove a stored account."),
        QStringLiteral("Deletes the stored account (its row and the host's list entry)."),
        {QStringLiteral("accountctl remove --account 13800000000")},
        [](QCommandLineParser& p) {
            p.addOption({QStringLiteral("account"), QStringLiteral("The account to remove."),
                QStringLiteral("name")});
        },
        runRemove};
    remove.needsAccount = true;
    app.addCommand(remove);
}
