// SPDX-License-Identifier: BSD-3-Clause
#include "accountlogindialog.h"

#include "qrcodeview.h"
#include "slidepuzzleview.h"

#include "accountcommon.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaEnum>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTranslator>
#include <QVBoxLayout>

using namespace AccountLogin;

namespace {

// Set only once a catalogue has loaded and been installed, so a non-null value means
// installTranslations() has nothing left to do. A failed load leaves it null and a later call
// tries again.
QTranslator* g_translator = nullptr;

// Asks the default locale, not g_translator: result messages follow QLocale::setDefault() even
// when the dialog's own catalogue was never installed.
bool chinese()
{
    return QLocale().language() == QLocale::Chinese;
}

// Wrapped text gets the width it is shown at: its height then fits it, leaving no gap below.
constexpr int kTextWidth = 340;

// The width is fixed rather than a maximum because a word-wrapping label has no single natural
// size; with the width known, the layout can work out the exact height for the text.
QLabel* hintLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFixedWidth(kTextWidth);
    return label;
}

/** A page of the stack: its own layout, its primary button is the dialog's default. */
struct PageWidget
{
    QWidget* widget = nullptr;
    QVBoxLayout* layout = nullptr;
    QPushButton* primary = nullptr;
};

} // namespace

// The dialog's state and logic. User actions run in the submit, send and start methods, which fill
// a LoginParam and pass it to the session; the session answers by signals, which build() routes to
// the on... methods. Those update the current page or open a follow-up page. A follow-up does not
// ask for the login data again: it copies `refused`, adds its answer and sends that. onFinished()
// is where the page becomes usable again and where a postponed protection SMS goes out.
class AccountLoginDialog::Private
{
public:
    explicit Private(AccountLoginDialog* q)
        : q(q)
    {
    }

    void build();
    // Creates an empty, hidden page at its place in the stack. The caller fills it and must store
    // the returned struct in pages[which], since setPage() reaches the widgets through that array.
    PageWidget addPage(Page page);
    QPushButton* button(const QString& text, const QString& name, QWidget* parent);
    QLineEdit* edit(const QString& accessible, const QString& name, QWidget* parent);

    void setPage(Page page);
    // A non-empty text also replaces the message under the page; without one the message stays as
    // it is.
    void setBusy(bool busy, const QString& text = QString());
    LoginParam baseParam(MailAccount::LoginMode mode) const;
    bool needAccount();

    // What the user does.
    void submitPassword();
    void sendSmsCode();
    void submitSmsCode();
    void startSim();
    void refreshQr();
    void sendProtectionSms();
    void submitProtectionSms();
    void anotherPicture();
    void submitPicture();
    void pictureInsteadOfPuzzle();
    void submitPuzzle();
    void backToWay();

    // What the session reports.
    void onLoggedIn(const AccountData& account);
    void onFailed(const LoginResult& result);
    void onChallenge(AccountSession::Challenge challenge, const LoginResult& result);
    void onQrReady(const QString& content);
    void onQrScanned();
    void onQrExpired(const LoginResult& result);
    void onProgress(int secondsLeft);
    void onSmsSent(const LoginResult& result);
    void onCountdown(int secondsLeft);
    void onFinished();

    // Back pointer to the dialog that owns this object through `d`; never deleted here.
    AccountLoginDialog* q;
    // A QObject child of the dialog, created by its constructor before build() runs, because
    // build() connects to its signals.
    AccountSession* session = nullptr;
    // The visible page, which may be a follow-up. Session signals carry no page, so the handlers
    // look here to decide which widgets to update.
    Page page = PasswordPage;
    // The last of the four ways shown. It does not change while a follow-up page is open, which is
    // how Back and a failed follow-up find where to return.
    Page way = PasswordPage;

    QLabel* title = nullptr;
    QTabBar* ways = nullptr;
    QWidget* accountRow = nullptr;
    QLineEdit* accountEdit = nullptr;
    // Hidden pages take no room (a stacked widget would keep the tallest page's height).
    QWidget* stack = nullptr;
    QVBoxLayout* stackLayout = nullptr;
    QLabel* messageLabel = nullptr;
    QPushButton* closeButton = nullptr;
    // Indexed by Page. The size and the two loops in setPage() must match the number of
    // enumerators, and every entry must be built before setPage() runs, since it uses each widget
    // pointer without a check.
    PageWidget pages[8];

    QLineEdit* passwordEdit = nullptr;
    QCheckBox* rememberBox = nullptr;

    QLineEdit* smsCodeEdit = nullptr;
    QPushButton* smsSendButton = nullptr;

    QLabel* simStatus = nullptr;
    QProgressBar* simProgress = nullptr;
    QPushButton* simCancelButton = nullptr;

    QrCodeView* qrView = nullptr;
    QLabel* qrStatus = nullptr;
    // Chooses the wording in onProgress(): the countdown goes on after the scan, but then asks for
    // the confirmation instead of the scan. refreshQr() resets it for the next code.
    bool qrScanned = false;
    bool qrExpired = false;

    QrCodeView* deviceQr = nullptr;
    QLabel* deviceStatus = nullptr;

    QLabel* protectHint = nullptr;
    QLineEdit* protectCodeEdit = nullptr;
    QPushButton* protectSendButton = nullptr;

    QLabel* pictureLabel = nullptr;
    QLineEdit* pictureAnswer = nullptr;

    SlidePuzzleView* puzzle = nullptr;
    QLabel* puzzleStatus = nullptr;

    // The refused login that a follow-up answers, and what the follow-up brought.
    LoginParam refused;
    // Taken from the refusal that raised the protection page and sent back with the typed code in
    // submitProtectionSms().
    QString protectRecordID;
    // Comes with the answer to a sent SMS and goes back with the typed code. Empty means no code
    // has been sent for the present refusal, and submitProtectionSms() then declines to submit.
    QString protectRandom;
    // Which protection refused the login, set from the result code in onChallenge(). Both the
    // request for a code and the check of it must carry the same value.
    LOGIN_PROTECT_TYPE protectType = PWD_LOGIN_PROTECT;
    // Set when the protection page opens while the refused login is still ending; onFinished()
    // then sends the SMS. Leaving the page clears it, so no code goes out for a login the user
    // gave up.
    bool sendProtectionWhenIdle = false;
    bool qrWhenIdle = false;
    // The tick box as it was when the password was submitted, not as it is now. The other ways set
    // it to false, and follow-ups leave it alone, so a password login that passes through a
    // picture code keeps the user's choice.
    bool remember = false;
    // Filled by onLoggedIn() and kept as a member so that the queued loggedIn() signal and
    // loggedInAccount() return the same data after the session's signal has ended.
    AccountData account;
};

QPushButton* AccountLoginDialog::Private::button(
    const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// A placeholder disappears as soon as the user types and some fields have no label of their own,
// so the accessible name is what tells a screen reader which field has the focus.
QLineEdit* AccountLoginDialog::Private::edit(
    const QString& accessible, const QString& name, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setAccessibleName(accessible);
    return e;
}

PageWidget AccountLoginDialog::Private::addPage(Page which)
{
    PageWidget p;
    p.widget = new QWidget(stack);
    // The object name is the enumerator's own spelling, for example "SmsCodePage", read from the
    // meta-enum. Renaming an enumerator therefore also renames the widget for anything that looks
    // it up by name.
    p.widget->setObjectName(QLatin1String(QMetaEnum::fromType<Page>().valueToKey(which)));
    p.layout = new QVBoxLayout(p.widget);
    p.layout->setContentsMargins(0, 0, 0, 0);
    // Pages start hidden, and setPage() is what shows one. A page left visible here would add its
    // height to the dialog.
    p.widget->hide();
    // The position is the enum value, so build() adds the pages in enum order: each index then
    // equals the number of pages already in the layout.
    stackLayout->insertWidget(int(which), p.widget);
    return p;
}

// Creates every widget of every page once, then connects the session. Pages are later only shown
// and hidden, so typed text survives a change of page. The session must exist already, and
// setPage() must follow, because all pages are still hidden when this returns.
void AccountLoginDialog::Private::build()
{
    q->setWindowTitle(AccountLoginDialog::tr("Sign in"));
    q->setObjectName(QStringLiteral("AccountLoginDialog"));
    auto* main = new QVBoxLayout(q);
    // Ties the dialog's size to the layout's size hint. The dialog thus shrinks and grows with the
    // visible page and message, and the user can't resize it.
    main->setSizeConstraint(QLayout::SetFixedSize);

    title = new QLabel(AccountLoginDialog::tr("Sign in to your cloud storage"), q);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    title->setFont(big);
    main->addWidget(title);

    ways = new QTabBar(q);
    ways->setObjectName(QStringLiteral("ways"));
    ways->setAccessibleName(AccountLoginDialog::tr("Way of logging in"));
    ways->setExpanding(false);
    ways->setDrawBase(false);
    // The tabs must be added in the order of the first four Page values: setPage() uses the page
    // as a tab index, and the currentChanged handler turns the index back into a page.
    ways->addTab(AccountLoginDialog::tr("Password"));
    ways->addTab(AccountLoginDialog::tr("SMS code"));
    ways->addTab(AccountLoginDialog::tr("SIM"));
    ways->addTab(AccountLoginDialog::tr("QR code"));
    // Lets the tab bar take the focus both by Tab and by click. showWay() checks for that focus to
    // tell keyboard switching from a jump made by code.
    ways->setFocusPolicy(Qt::StrongFocus);
    main->addWidget(ways);

    accountRow = new QWidget(q);
    auto* accountForm = new QFormLayout(accountRow);
    accountForm->setContentsMargins(0, 0, 0, 0);
    accountEdit = edit(AccountLoginDialog::tr("Account"), QStringLiteral("account"), accountRow);
    accountEdit->setPlaceholderText(AccountLoginDialog::tr("Mobile number or account name"));
    accountEdit->setMinimumWidth(240);
    accountForm->addRow(AccountLoginDialog::tr("&Account:"), accountEdit);
    main->addWidget(accountRow);

    stack = new QWidget(q);
    stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    main->addWidget(stack);

    // Password.
    {
        PageWidget p = addPage(PasswordPage);
        auto* form = new QFormLayout;
        passwordEdit
            = edit(AccountLoginDialog::tr("Password"), QStringLiteral("password"), p.widget);
        passwordEdit->setEchoMode(QLineEdit::Password);
        form->addRow(AccountLoginDialog::tr("&Password:"), passwordEdit);
        p.layout->addLayout(form);
        rememberBox = new QCheckBox(AccountLoginDialog::tr("&Remember password"), p.widget);
        rememberBox->setObjectName(QStringLiteral("remember"));
        p.layout->addWidget(rememberBox);
        p.primary = button(AccountLoginDialog::tr("&Log in"), QStringLiteral("login"), p.widget);
        QObject::connect(p.primary, &QPushButton::clicked, q, [this] { submitPassword(); });
        p.layout->addWidget(p.primary);
        pages[PasswordPage] = p;
    }
    // SMS code.
    {
        PageWidget p = addPage(SmsCodePage);
        auto* row = new QHBoxLayout;
        smsCodeEdit = edit(AccountLoginDialog::tr("SMS code"), QStringLiteral("smsCode"), p.widget);
        smsCodeEdit->setPlaceholderText(AccountLoginDialog::tr("Code from the SMS"));
        auto* label = new QLabel(AccountLoginDialog::tr("&Code:"), p.widget);
        label->setBuddy(smsCodeEdit);
        row->addWidget(label);
        row->addWidget(smsCodeEdit, 1);
        smsSendButton
            = button(AccountLoginDialog::tr("&Send code"), QStringLiteral("sendSms"), p.widget);
        row->addWidget(smsSendButton);
        p.layout->addLayout(row);
        QObject::connect(smsSendButton, &QPushButton::clicked, q, [this] { sendSmsCode(); });
        p.primary = button(AccountLoginDialog::tr("&Log in"), QStringLiteral("smsLogin"), p.widget);
        QObject::connect(p.primary, &QPushButton::clicked, q, [this] { submitSmsCode(); });
        p.layout->addWidget(p.primary);
        pages[SmsCodePage] = p;
    }
    // SIM.
    {
        PageWidget p = addPage(SimPage);
        p.layout->addWidget(hintLabel(AccountLoginDialog::tr("A confirmation request goes to "
                                                             "the SIM card of this number: "
                                                             "confirm it on the phone."),
            p.widget));
        simProgress = new QProgressBar(p.widget);
        simProgress->setObjectName(QStringLiteral("simProgress"));
        simProgress->setAccessibleName(AccountLoginDialog::tr("Time left to confirm"));
        // The range is in seconds, so onProgress() can pass the time left straight to setValue().
        // With 45 seconds left, the "%v s" format shows "45 s" and the bar shortens as time runs
        // out.
        simProgress->setRange(0, AccountSession::simSeconds);
        simProgress->setValue(AccountSession::simSeconds);
        simProgress->setFormat(AccountLoginDialog::tr("%v s"));
        simProgress->hide();
        p.layout->addWidget(simProgress);
        simStatus = hintLabel(QString(), p.widget);
        simStatus->setObjectName(QStringLiteral("simStatus"));
        p.layout->addWidget(simStatus);
        auto* row = new QHBoxLayout;
        p.primary
            = button(AccountLoginDialog::tr("Send &request"), QStringLiteral("simStart"), p.widget);
        simCancelButton = button(
            AccountLoginDialog::tr("Stop &waiting"), QStringLiteral("simCancel"), p.widget);
        simCancelButton->setEnabled(false);
        row->addWidget(p.primary);
        row->addWidget(simCancelButton);
        p.layout->addLayout(row);
        QObject::connect(p.primary, &QPushButton::clicked, q, [this] { startSim(); });
        // Stops waiting but stays on the page for another try. setBusy(false) has to come before
        // setFocus(), because a disabled button can't take the focus.
        QObject::connect(simCancelButton, &QPushButton::clicked, q, [this] {
            session->cancel();
            setBusy(false);
            simProgress->hide();
            simStatus->setText(AccountLoginDialog::tr("Stopped waiting for the phone."));
            pages[SimPage].primary->setFocus();
        });
        pages[SimPage] = p;
    }
    // QR code.
    {
        PageWidget p = addPage(QrCodePage);
        qrView = new QrCodeView(p.widget);
        qrView->setObjectName(QStringLiteral("qrCode"));
        qrView->setAccessibleName(AccountLoginDialog::tr("Login QR code"));
        qrView->setAccessibleDescription(
            AccountLoginDialog::tr("Scan it with the phone application to log in"));
        p.layout->addWidget(qrView, 0, Qt::AlignHCenter);
        qrStatus = hintLabel(QString(), p.widget);
        qrStatus->setObjectName(QStringLiteral("qrStatus"));
        qrStatus->setAlignment(Qt::AlignHCenter);
        p.layout->addWidget(qrStatus);
        // setBusy() recognises this button by its object name and leaves it enabled during the
        // poll. A changed name here needs the same change there, or the user could not replace a
        // code while it is being waited for.
        p.primary
            = button(AccountLoginDialog::tr("&Refresh"), QStringLiteral("qrRefresh"), p.widget);
        QObject::connect(p.primary, &QPushButton::clicked, q, [this] { refreshQr(); });
        p.layout->addWidget(p.primary);
        pages[QrCodePage] = p;
    }
    // Trusted-device authorization.
    {
        PageWidget p = addPage(DeviceAuthorizationPage);
        p.layout->addWidget(
            hintLabel(AccountLoginDialog::tr("This computer is not trusted yet. Scan the code "
                                             "with the phone application on a device you "
                                             "already use, and allow this one there."),
                p.widget));
        deviceQr = new QrCodeView(p.widget);
        deviceQr->setObjectName(QStringLiteral("deviceQrCode"));
        deviceQr->setAccessibleName(AccountLoginDialog::tr("Device authorization QR code"));
        p.layout->addWidget(deviceQr, 0, Qt::AlignHCenter);
        deviceStatus = hintLabel(QString(), p.widget);
        deviceStatus->setObjectName(QStringLiteral("deviceStatus"));
        deviceStatus->setAlignment(Qt::AlignHCenter);
        p.layout->addWidget(deviceStatus);
        // Back is the primary button because the page has nothing to submit: the wait ends by
        // itself or the user leaves. setBusy() exempts it by this object name, so the two must
        // stay the same.
        p.primary = button(AccountLoginDialog::tr("&Back"), QStringLiteral("deviceBack"), p.widget);
        QObject::connect(p.primary, &QPushButton::clicked, q, [this] { backToWay(); });
        p.layout->addWidget(p.primary);
        pages[DeviceAuthorizationPage] = p;
    }
    // Login-protection SMS.
    {
        PageWidget p = addPage(ProtectionSmsPage);
        protectHint = hintLabel(QString(), p.widget);
        p.layout->addWidget(protectHint);
        auto* row = new QHBoxLayout;
        protectCodeEdit = edit(
            AccountLoginDialog::tr("Protection SMS code"), QStringLiteral("protectCode"), p.widget);
        auto* label = new QLabel(AccountLoginDialog::tr("&Code:"), p.widget);
        label->setBuddy(protectCodeEdit);
        row->addWidget(label);
        row->addWidget(protectCodeEdit, 1);
        protectSendButton
            = button(AccountLoginDialog::tr("&Send code"), QStringLiteral("protectSend"), p.widget);
        row->addWidget(protectSendButton);
        p.layout->addLayout(row);
        QObject::connect(
            protectSendButton, &QPushButton::clicked, q, [this] { sendProtectionSms(); });
        auto* buttons = new QHBoxLayout;
        p.primary = button(
            AccountLoginDialog::tr("&Confirm"), QStringLiteral("protectConfirm"), p.widget);
        auto* back
            = button(AccountLoginDialog::tr("&Back"), QStringLiteral("protectBack"), p.widget);
        buttons->addWidget(p.primary);
        buttons->addWidget(back);
        p.layout->addLayout(buttons);
        QObject::connect(p.primary, &QPushButton::clicked, q, [this] { submitProtectionSms(); });
        QObject::connect(back, &QPushButton::clicked, q, [this] { backToWay(); });
        pages[ProtectionSmsPage] = p;
    }
    // Picture code.
    {
        PageWidget p = addPage(PictureCodePage);
        p.layout->addWidget(
            hintLabel(AccountLoginDialog::tr("Type the characters in the picture."), p.widget));
        pictureLabel = new QLabel(p.widget);
        pictureLabel->setObjectName(QStringLiteral("picture"));
        pictureLabel->setAccessibleName(AccountLoginDialog::tr("Picture code"));
        pictureLabel->setMinimumHeight(60);
        pictureLabel->setAlignment(Qt::AlignCenter);
        p.layout->addWidget(pictureLabel);
        auto* row = new QHBoxLayout;
        pictureAnswer = edit(AccountLoginDialog::tr("Characters in the picture"),
            QStringLiteral("pictureAnswer"), p.widget);
        auto* label = new QLabel(AccountLoginDialog::tr("C&haracters:"), p.widget);
        label->setBuddy(pictureAnswer);
        row->addWidget(label);
        row->addWidget(pictureAnswer, 1);
        auto* another = button(
            AccountLoginDialog::tr("A&nother picture"), QStringLiteral("pictureAnother"), p.widget);
        row->addWidget(another);
        p.layout->addLayout(row);
        QObject::connect(another, &QPushButton::clicked, q, [this] { anotherPicture(); });
        auto* buttons = new QHBoxLayout;
        p.primary
            = button(AccountLoginDialog::tr("&Log in"), QStringLiteral("pictureLogin"), p.widget);
        auto* back
            = button(AccountLoginDialog::tr("&Back"), QStringLiteral("pictureBack"), p.widget);
        buttons->addWidget(p.primary);
        buttons->addWidget(back);
        p.layout->addLayout(buttons);
        QObject::connect(p.primary, &QPushButton::clicked, q, [this] { submitPicture(); });
        QObject::connect(back, &QPushButton::clicked, q, [this] { backToWay(); });
        pages[PictureCodePage] = p;
    }
    // Slide puzzle.
    {
        PageWidget p = addPage(SlidePuzzlePage);
        p.layout->addWidget(hintLabel(AccountLoginDialog::tr("Drag the piece into the gap with "
                                                             "the mouse, or move it with the "
                                                             "arrow keys."),
            p.widget));
        puzzle = new SlidePuzzleView(p.widget);
        puzzle->setObjectName(QStringLiteral("slidePuzzle"));
        puzzle->setAccessibleName(AccountLoginDialog::tr("Slide puzzle"));
        p.layout->addWidget(puzzle, 0, Qt::AlignHCenter);
        puzzleStatus = new QLabel(p.widget);
        puzzleStatus->setObjectName(QStringLiteral("puzzleOffset"));
        p.layout->addWidget(puzzleStatus);
        // The offset goes to the visible label and to the puzzle's accessible description, so a
        // user moving the piece with the arrow keys can follow it without seeing the picture. An
        // offset of 87 gives "Piece at 87 px".
        QObject::connect(puzzle, &SlidePuzzleView::offsetChanged, q, [this](int offset) {
            const QString text = AccountLoginDialog::tr("Piece at %1 px").arg(offset);
            puzzleStatus->setText(text);
            puzzle->setAccessibleDescription(text);
        });
        auto* buttons = new QHBoxLayout;
        p.primary
            = button(AccountLoginDialog::tr("&Confirm"), QStringLiteral("puzzleConfirm"), p.widget);
        auto* picture = button(AccountLoginDialog::tr("Use a &picture code"),
            QStringLiteral("puzzlePicture"), p.widget);
        auto* back
            = button(AccountLoginDialog::tr("&Back"), QStringLiteral("puzzleBack"), p.widget);
        buttons->addWidget(p.primary);
        buttons->addWidget(picture);
        buttons->addWidget(back);
        p.layout->addLayout(buttons);
        QObject::connect(p.primary, &QPushButton::clicked, q, [this] { submitPuzzle(); });
        QObject::connect(picture, &QPushButton::clicked, q, [this] { pictureInsteadOfPuzzle(); });
        QObject::connect(back, &QPushButton::clicked, q, [this] { backToWay(); });
        pages[SlidePuzzlePage] = p;
    }

    // Both send buttons change their text every second during the countdown. Reserving room for a
    // two-digit count plus 24 pixels for the frame keeps the button, and the code field beside it,
    // from changing width at each tick.
    for (QPushButton* b : {smsSendButton, protectSendButton}) {
        const QString widest = AccountLoginDialog::tr("Resend in %1 s").arg(60);
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(widest) + 24);
    }

    messageLabel = new QLabel(q);
    messageLabel->setObjectName(QStringLiteral("message"));
    messageLabel->setAccessibleName(AccountLoginDialog::tr("Message"));
    messageLabel->setWordWrap(true);
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLabel->setFixedWidth(kTextWidth);
    messageLabel->hide();
    main->addWidget(messageLabel);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    closeButton = button(AccountLoginDialog::tr("Close"), QStringLiteral("close"), q);
    // A push button in a dialog is auto-default unless told otherwise and would take over Return
    // when focused. With this off, Return keeps pressing the page's primary button.
    closeButton->setAutoDefault(false);
    QObject::connect(closeButton, &QPushButton::clicked, q, &AccountLoginDialog::reject);
    bottom->addWidget(closeButton);
    main->addLayout(bottom);

    // Connected after the tabs are in place, because adding the first tab already changes the
    // current index. The comparison with `way` ignores a change to the way that is already shown,
    // which would otherwise cancel a running request.
    QObject::connect(ways, &QTabBar::currentChanged, q, [this](int index) {
        if (index >= 0 && index <= int(QrCodePage) && Page(index) != way) {
            q->showWay(Page(index));
        }
    });

    // The handlers take only the arguments they need. They use the dialog as context object, so
    // the connections end with it. `finished` is the one that gives the controls back; the others
    // report what happened on the way.
    QObject::connect(session, &AccountSession::loggedIn, q,
        [this](const AccountData& a, const LoginResult&) { onLoggedIn(a); });
    QObject::connect(
        session, &AccountSession::failed, q, [this](const LoginResult& r) { onFailed(r); });
    QObject::connect(session, &AccountSession::challengeRaised, q,
        [this](AccountSession::Challenge c, const LoginResult& r) { onChallenge(c, r); });
    QObject::connect(session, &AccountSession::qrCodeReady, q,
        [this](const QString&, const QString& content, int) { onQrReady(content); });
    QObject::connect(session, &AccountSession::qrCodeScanned, q, [this] { onQrScanned(); });
    QObject::connect(session, &AccountSession::qrCodeExpired, q,
        [this](const LoginResult& r) { onQrExpired(r); });
    QObject::connect(
        session, &AccountSession::pollProgress, q, [this](int left, qint64) { onProgress(left); });
    QObject::connect(
        session, &AccountSession::smsCodeSent, q, [this](const LoginResult& r) { onSmsSent(r); });
    QObject::connect(
        session, &AccountSession::smsResendCountdown, q, [this](int left) { onCountdown(left); });
    QObject::connect(session, &AccountSession::finished, q, [this] { onFinished(); });
}

// Makes one page visible and brings the controls around it in line. It neither cancels requests
// nor moves the focus; callers do that, showWay() for the ways and onChallenge() for the
// follow-ups.
void AccountLoginDialog::Private::setPage(Page which)
{
    page = which;
    // Relies on the enum order: the four ways come first and QrCodePage is the last of them.
    const bool isWay = which <= QrCodePage;
    ways->setVisible(isWay);
    // The QR page needs no typed account, since the phone that scans the code supplies it.
    // Follow-up pages hide the field because they answer for the account in `refused`, which
    // editing the field would not change.
    accountRow->setVisible(isWay && which != QrCodePage);
    // The others are hidden before the new page is shown, so two pages are never visible together
    // and the fixed-size dialog does not briefly grow to hold both.
    for (int i = 0; i < 8; ++i) {
        if (i != int(which)) {
            pages[i].widget->hide();
        }
    }
    pages[which].widget->show();
    // Return presses the dialog's default button, so exactly the visible page's primary must have
    // that role; otherwise Return could submit a page that is hidden.
    for (int i = 0; i < 8; ++i) {
        if (pages[i].primary) {
            pages[i].primary->setDefault(i == int(which));
        }
    }
    if (isWay) {
        way = which;
        // Selecting the tab would emit currentChanged and lead back into showWay(). The blocker
        // keeps a change of page made by code from being handled as a user's choice.
        const QSignalBlocker blocker(ways);
        ways->setCurrentIndex(int(which));
    }
    // Emitted last, so a listener that asks currentPage() finds the page, the tab and the default
    // button already settled.
    Q_EMIT q->pageChanged(which);
}

// Switches the primary buttons of all pages, not just the visible one, so a follow-up page that
// opens while a request runs starts out locked too. Secondary buttons such as the send buttons are
// handled by their own callers.
void AccountLoginDialog::Private::setBusy(bool busy, const QString& text)
{
    for (const PageWidget& p : pages) {
        // Back and Refresh stay usable while the session waits: they end what it waits for.
        if (p.primary && p.primary->objectName() != QLatin1String("deviceBack")
            && p.primary->objectName() != QLatin1String("qrRefresh")) {
            p.primary->setEnabled(!busy);
        }
    }
    if (!text.isEmpty()) {
        q->showMessage(text, false);
    }
}

// The part every login has in common. The account is trimmed here and in needAccount(), so an
// account pasted with blanks around it works and one of blanks alone counts as missing.
LoginParam AccountLoginDialog::Private::baseParam(MailAccount::LoginMode mode) const
{
    LoginParam p;
    p.account = accountEdit->text().trimmed();
    p.loginMode = mode;
    p.provCode = 0;
    return p;
}

bool AccountLoginDialog::Private::needAccount()
{
    if (!accountEdit->text().trimmed().isEmpty()) {
        return true;
    }
    q->showMessage(AccountLoginDialog::tr("Enter your account first."), true);
    accountEdit->setFocus();
    return false;
}

// Stores the request in `refused` before sending it: if the service refuses with a follow-up, that
// page copies it and adds the answer. The password is not trimmed, as blanks may belong to it. The
// page turns busy only when the session accepts the call, so a declined one leaves the buttons
// usable.
void AccountLoginDialog::Private::submitPassword()
{
    if (!needAccount()) {
        return;
    }
    if (passwordEdit->text().isEmpty()) {
        q->showMessage(AccountLoginDialog::tr("Enter your password."), true);
        passwordEdit->setFocus();
        return;
    }
    refused = baseParam(MailAccount::PasswordLoginMode);
    refused.password = passwordEdit->text();
    remember = rememberBox->isChecked();
    if (session->login(refused)) {
        setBusy(true, AccountLoginDialog::tr("Logging in…"));
    }
}

// Asks for a code without touching `refused`, as this is not yet a login attempt. The send button
// is switched off separately because setBusy() covers primary buttons only; onFailed(),
// onCountdown() and onFinished() decide when it comes back.
void AccountLoginDialog::Private::sendSmsCode()
{
    if (!needAccount()) {
        return;
    }
    if (session->requestSmsCode(baseParam(MailAccount::VerificationCodeLoginMode))) {
        smsSendButton->setEnabled(false);
        setBusy(true, AccountLoginDialog::tr("Sending the code…"));
    }
}

void AccountLoginDialog::Private::submitSmsCode()
{
    if (!needAccount()) {
        return;
    }
    if (smsCodeEdit->text().trimmed().isEmpty()) {
        q->showMessage(AccountLoginDialog::tr("Enter the code from the SMS."), true);
        smsCodeEdit->setFocus();
        return;
    }
    refused = baseParam(MailAccount::VerificationCodeLoginMode);
    refused.smsVerifyCode = smsCodeEdit->text().trimmed();
    remember = false;
    if (session->login(refused)) {
        setBusy(true, AccountLoginDialog::tr("Logging in…"));
    }
}

// Starts the request and locks the page. The progress bar appears only when the session raises
// SimConfirmation, which onChallenge() handles; until then only Stop waiting can be pressed on
// this page.
void AccountLoginDialog::Private::startSim()
{
    if (!needAccount()) {
        return;
    }
    refused = baseParam(MailAccount::SIMLoginMode);
    remember = false;
    if (session->loginSim(refused)) {
        setBusy(true, AccountLoginDialog::tr("Sending the request to the phone…"));
        simCancelButton->setEnabled(true);
    }
}

// Also runs while an older code is being polled, hence the cancel first. The flags and the picture
// are cleared before the request, so a new code does not begin with "Scanned" wording and an
// outdated code can't be scanned in the meantime.
void AccountLoginDialog::Private::refreshQr()
{
    if (session->isBusy()) {
        session->cancel();
    }
    qrScanned = false;
    qrExpired = false;
    qrView->clear();
    qrStatus->setText(AccountLoginDialog::tr("Making a QR code…"));
    remember = false;
    if (session->requestQrCode()) {
        setBusy(true);
    }
}

// Works on a copy of `refused`, so the stored login stays as the user submitted it. Runs from the
// button and, for the first code, from onFinished().
void AccountLoginDialog::Private::sendProtectionSms()
{
    LoginParam p = refused;
    p.protectType = protectType;
    if (session->requestSmsCode(p)) {
        protectSendButton->setEnabled(false);
        setBusy(true, AccountLoginDialog::tr("Sending the code…"));
    }
}

// Needs both the typed code and the random value from the last sent SMS. When no SMS has been
// sent, the focus goes to the send button, since retyping the code would not help.
void AccountLoginDialog::Private::submitProtectionSms()
{
    if (protectCodeEdit->text().trimmed().isEmpty()) {
        q->showMessage(AccountLoginDialog::tr("Enter the code from the SMS."), true);
        protectCodeEdit->setFocus();
        return;
    }
    if (protectRandom.isEmpty()) {
        q->showMessage(AccountLoginDialog::tr("Send a code first."), true);
        protectSendButton->setFocus();
        return;
    }
    LoginParam p = refused;
    p.protectType = protectType;
    p.protectRecordID = protectRecordID;
    p.smsCheckRandom = protectRandom;
    p.smsVerifyCode = protectCodeEdit->text().trimmed();
    if (session->checkProtectionSms(p)) {
        setBusy(true, AccountLoginDialog::tr("Checking the code…"));
    }
}

// Fetches a picture for the refused login and clears any old answer from the copy. The page does
// not change here: an ImageCaptcha challenge brings the picture and opens its page, which is why
// the puzzle page can use this method too.
void AccountLoginDialog::Private::anotherPicture()
{
    LoginParam p = refused;
    p.verifyType = VERIFYCODE_TYPE_IMAGE;
    p.verifyCode.clear();
    if (session->isBusy()) {
        session->cancel();
    }
    if (session->requestCaptcha(p)) {
        setBusy(true, AccountLoginDialog::tr("Fetching a picture…"));
    }
}

// Repeats the refused login with the typed characters added to a copy. A wrong answer leaves
// `refused` without them, so the next try starts from the original data again.
void AccountLoginDialog::Private::submitPicture()
{
    if (pictureAnswer->text().trimmed().isEmpty()) {
        q->showMessage(AccountLoginDialog::tr("Type the characters in the picture."), true);
        pictureAnswer->setFocus();
        return;
    }
    LoginParam p = refused;
    p.verifyType = VERIFYCODE_TYPE_IMAGE;
    p.verifyCode = pictureAnswer->text().trimmed();
    if (session->login(p)) {
        setBusy(true, AccountLoginDialog::tr("Logging in…"));
    }
}

void AccountLoginDialog::Private::pictureInsteadOfPuzzle()
{
    anotherPicture();
}

// The answer is the piece's horizontal position as decimal text: an offset of 87 is sent as "87".
// There is no empty check, because the piece always has a position.
void AccountLoginDialog::Private::submitPuzzle()
{
    LoginParam p = refused;
    p.verifyType = VERIFYCODE_TYPE_SLIDE;
    p.verifyCode = QString::number(puzzle->offset());
    if (session->login(p)) {
        setBusy(true, AccountLoginDialog::tr("Logging in…"));
    }
}

// Gives up a follow-up. The message goes too, since it explained a refusal the user has turned
// away from. When the way was the QR code, showWay() also asks for a new one.
void AccountLoginDialog::Private::backToWay()
{
    session->cancel();
    setBusy(false);
    sendProtectionWhenIdle = false;
    messageLabel->hide();
    q->showWay(way);
}

// The data is copied at once, while the signal and the closing are queued. The dialog is the
// context object of the queued call, so if it is destroyed first, the call is dropped. loggedIn()
// comes before accept(), so listeners have the account before the dialog closes.
void AccountLoginDialog::Private::onLoggedIn(const AccountData& a)
{
    account = a;
    q->showMessage(AccountLoginDialog::tr("Logged in as %1.").arg(a.mAccount), false);
    // After the session's own signal has returned: a host may delete the dialog when it
    // closes.
    QMetaObject::invokeMethod(
        q,
        [this] {
            Q_EMIT q->loggedIn(account, remember);
            q->accept();
        },
        Qt::QueuedConnection);
}

// Shows the message and puts right what the current page had changed for the attempt. Pages that
// stay open keep their primary button locked until onFinished().
void AccountLoginDialog::Private::onFailed(const LoginResult& result)
{
    q->showResult(result);
    switch (page) {
    case DeviceAuthorizationPage:
    case PictureCodePage:
    case SlidePuzzlePage:
        // Nothing left to answer here: the user starts over from the way they chose.
        q->showWay(way);
        q->showResult(result);
        break;
    case SimPage:
        simProgress->hide();
        simStatus->clear();
        simCancelButton->setEnabled(false);
        break;
    case SmsCodePage:
        // A send that failed may leave no countdown running, and then no tick would switch the
        // button on again. With seconds still left it stays off until the countdown reaches zero.
        smsSendButton->setEnabled(session->smsResendSecondsLeft() == 0);
        break;
    case ProtectionSmsPage:
        protectSendButton->setEnabled(session->smsResendSecondsLeft() == 0);
        break;
    case QrCodePage:
        qrStatus->setText(AccountLoginDialog::tr("No QR code: refresh to try again."));
        qrView->setFaded(true);
        break;
    case PasswordPage:
        passwordEdit->setFocus();
        // Selects the refused password, so typing replaces it at once.
        passwordEdit->selectAll();
        break;
    }
}

// Opens the page that answers the refusal and fills it from the result. The SIM case is different:
// it stays on the current page and starts the countdown display, because confirming on the phone
// is a normal part of that way.
void AccountLoginDialog::Private::onChallenge(
    AccountSession::Challenge challenge, const LoginResult& result)
{
    switch (challenge) {
    case AccountSession::DeviceAuthorization:
        setPage(DeviceAuthorizationPage);
        // When the image can't be read, the view is cleared, so a code from an earlier refusal
        // does not stay on screen.
        if (!deviceQr->setImageFile(result.getQRcodePath())) {
            deviceQr->clear();
        }
        deviceStatus->setText(AccountLoginDialog::tr("Waiting for the other device…"));
        pages[DeviceAuthorizationPage].primary->setFocus();
        break;
    case AccountSession::ProtectionSms: {
        // The region code selects REGION_LOGIN_PROTECT; any other protection refusal is treated as
        // password protection.
        protectType = result.compareCode(qint64(CLOUD_LOGIN_CODE_REGION_PROTECT))
            ? REGION_LOGIN_PROTECT
            : PWD_LOGIN_PROTECT;
        protectRecordID = result.getProtectRecordID();
        // Both belong to an earlier refusal: an old random value or code must not be combined with
        // the new record ID.
        protectRandom.clear();
        protectCodeEdit->clear();
        protectHint->setText(
            AccountLoginDialog::tr("Login protection is on for this account: enter the code "
                                   "sent by SMS to the phone of %1.")
                .arg(AccountCommon::AccountDesensitization(refused.account)));
        setPage(ProtectionSmsPage);
        protectCodeEdit->setFocus();
        // The code goes out once the refused login has ended.
        sendProtectionWhenIdle = true;
        break;
    }
    case AccountSession::ImageCaptcha: {
        QPixmap picture;
        // The picture arrives as raw image bytes, unlike the puzzle's two pictures, which are
        // base64 text and are decoded first. Unreadable bytes give a null pixmap, so the label
        // goes blank instead of keeping the former picture.
        picture.loadFromData(result.getImageCode());
        pictureLabel->setPixmap(picture);
        pictureAnswer->clear();
        setPage(PictureCodePage);
        pictureAnswer->setFocus();
        break;
    }
    case AccountSession::SlidePuzzleCaptcha: {
        const SlidePuzzle p = result.getSlidePuzzle();
        const QImage background
            = QImage::fromData(QByteArray::fromBase64(p.backGroundImg.toLatin1()));
        const QImage piece = QImage::fromData(QByteArray::fromBase64(p.puzzleImg.toLatin1()));
        puzzle->setImages(background, piece);
        setPage(SlidePuzzlePage);
        puzzle->setFocus();
        break;
    }
    case AccountSession::SimConfirmation:
        simProgress->setValue(AccountSession::simSeconds);
        simProgress->show();
        simStatus->setText(AccountLoginDialog::tr("Confirm the request on your phone."));
        simCancelButton->setEnabled(true);
        simCancelButton->setFocus();
        break;
    }
    // The refusal explains why the page came up; a fetch's "login successed" or a bare code
    // would not.
    const QString text = chinese() ? result.getErrorStringCN() : result.getErrorString();
    // True when the text is only the code in brackets, such as "(123)" for the code 123, which
    // would tell the user nothing. In that case the empty text hides the message line.
    const bool bare = text == QLatin1Char('(') + result.getCode() + QLatin1Char(')');
    if (result.compareCode(qint64(LOGIN_SUCCESS)) || bare) {
        q->showMessage(QString(), false);
    } else {
        // Not drawn as an error: the login is still under way and waits for the user's answer.
        q->showMessage(text, false);
    }
}

void AccountLoginDialog::Private::onQrReady(const QString& content)
{
    qrView->setContent(content);
    qrStatus->setText(AccountLoginDialog::tr("Scan the code with the phone application."));
}

void AccountLoginDialog::Private::onQrScanned()
{
    qrScanned = true;
    qrStatus->setText(AccountLoginDialog::tr("Scanned — confirm on your phone."));
    q->showMessage(AccountLoginDialog::tr("Scanned — confirm on your phone."), false);
}

// The faded code stays visible but is marked as out of use. Refresh gets the focus, so one key
// press fetches a new code.
void AccountLoginDialog::Private::onQrExpired(const LoginResult& result)
{
    qrExpired = true;
    qrView->setFaded(true);
    qrStatus->setText(AccountLoginDialog::tr("The QR code has expired. Refresh it for a new one."));
    q->showResult(result);
    pages[QrCodePage].primary->setFocus();
}

// One signal serves three kinds of waiting, and the visible page tells which it is. Other pages
// ignore the tick.
void AccountLoginDialog::Private::onProgress(int left)
{
    switch (page) {
    case QrCodePage:
        qrStatus->setText(qrScanned
                ? AccountLoginDialog::tr("Scanned — confirm on your phone (%1 s left).").arg(left)
                : AccountLoginDialog::tr("Scan the code with the phone application. It expires "
                                         "in %1 s.")
                      .arg(left));
        break;
    case SimPage:
        simProgress->setValue(left);
        simStatus->setText(
            AccountLoginDialog::tr("Confirm the request on your phone: %1 s left.").arg(left));
        break;
    case DeviceAuthorizationPage:
        deviceStatus->setText(
            AccountLoginDialog::tr("Waiting for the other device: %1 s left.").arg(left));
        break;
    default:
        break;
    }
}

// Only the protection page keeps the result's random value, because submitProtectionSms() must
// send it back. The confirmation shows the account in masked form, taken from `refused` on the
// protection page, where the account field is hidden.
void AccountLoginDialog::Private::onSmsSent(const LoginResult& result)
{
    if (page == ProtectionSmsPage) {
        protectRandom = result.getRandom();
        protectCodeEdit->setFocus();
    } else {
        smsCodeEdit->setFocus();
    }
    q->showMessage(AccountLoginDialog::tr("A code was sent by SMS to %1.")
                       .arg(AccountCommon::AccountDesensitization(
                           page == ProtectionSmsPage ? refused.account : accountEdit->text())),
        false);
}

// Both send buttons follow the same countdown, so switching between the pages does not get round
// the resend interval. With 42 seconds left they are off and read "Resend in 42 s"; at 0 they come
// on with the resend wording.
void AccountLoginDialog::Private::onCountdown(int left)
{
    for (QPushButton* b : {smsSendButton, protectSendButton}) {
        b->setEnabled(left == 0);
        b->setText(left > 0 ? AccountLoginDialog::tr("Resend in %1 s").arg(left)
                            : AccountLoginDialog::tr("Re&send code"));
    }
}

// Unlocks the page at the end of a request. If the session is busy again by now, a newer request
// has already started, and unlocking would let the user submit over it; that request brings its
// own finish.
void AccountLoginDialog::Private::onFinished()
{
    if (session->isBusy()) {
        return;
    }
    setBusy(false);
    if (page == SimPage) {
        simCancelButton->setEnabled(false);
    }
    if (page == SmsCodePage || page == ProtectionSmsPage) {
        const bool mayAsk = session->smsResendSecondsLeft() == 0;
        smsSendButton->setEnabled(mayAsk);
        protectSendButton->setEnabled(mayAsk);
    }
    if (sendProtectionWhenIdle) {
        // Cleared before the call, so the finish of the SMS request itself does not send another
        // code.
        sendProtectionWhenIdle = false;
        sendProtectionSms();
    } else if (qrWhenIdle) {
        qrWhenIdle = false;
        refreshQr();
    }
}

AccountLoginDialog::AccountLoginDialog(QWidget* parent)
    : QDialog(parent)
    , d(new Private(this))
{
    // The order matters: build() connects to the session, and setPage() needs all pages built. The
    // pageChanged() emitted here reaches nobody, as no one can be connected yet.
    d->session = new AccountSession(this);
    d->build();
    d->setPage(PasswordPage);
    d->accountEdit->setFocus();
}

// Defined here and not in the header because the unique_ptr needs the complete Private class to
// delete it.
AccountLoginDialog::~AccountLoginDialog() = default;

// With the account known, the password is what is left to type, so the focus moves there. On other
// pages it stays where it is.
void AccountLoginDialog::setAccount(const QString& account)
{
    d->accountEdit->setText(account);
    if (!account.isEmpty() && d->page == PasswordPage) {
        d->passwordEdit->setFocus();
    }
}

QString AccountLoginDialog::account() const
{
    return d->accountEdit->text().trimmed();
}

// Takes an int, so a mode without a page of its own, or an unknown value, is possible; both open
// the password page.
void AccountLoginDialog::setLoginMode(int loginMode)
{
    switch (loginMode) {
    case MailAccount::VerificationCodeLoginMode:
        showWay(SmsCodePage);
        break;
    case MailAccount::SIMLoginMode:
        showWay(SimPage);
        break;
    case MailAccount::QRcodeMode:
        showWay(QrCodePage);
        break;
    default:
        showWay(PasswordPage);
        break;
    }
}

// The common way to one of the four pages, for tabs, hosts, Back and failed follow-ups. It ends
// what the former page was waiting for, resets the SIM display, changes the page and then places
// the focus. Follow-up pages are ignored, as they would have no refusal to answer.
void AccountLoginDialog::showWay(Page page)
{
    if (page > QrCodePage) {
        return;
    }
    if (d->session->isBusy()) {
        d->session->cancel();
        d->setBusy(false);
    }
    d->sendProtectionWhenIdle = false;
    d->simProgress->hide();
    d->simStatus->clear();
    d->simCancelButton->setEnabled(false);
    // Switching with the arrow keys on the ways leaves the focus there, as tabs do.
    const bool onWays = d->ways->hasFocus();
    d->setPage(page);
    if (onWays) {
        // The early return skips the switch below, so the QR page has to ask for its code here as
        // well, or it would stay empty for keyboard users.
        if (page == QrCodePage) {
            d->refreshQr();
        }
        return;
    }
    switch (page) {
    case PasswordPage:
        (d->accountEdit->text().isEmpty() ? d->accountEdit : d->passwordEdit)->setFocus();
        break;
    case SmsCodePage:
        (d->accountEdit->text().isEmpty() ? d->accountEdit : d->smsCodeEdit)->setFocus();
        break;
    case SimPage:
        d->accountEdit->setFocus();
        break;
    case QrCodePage:
        d->pages[QrCodePage].primary->setFocus();
        d->refreshQr();
        break;
    default:
        break;
    }
}

AccountLoginDialog::Page AccountLoginDialog::currentPage() const
{
    return d->page;
}

// Picks the language by the default locale. A success code is shown in the normal colour, any
// other as an error.
void AccountLoginDialog::showResult(const LoginResult& result)
{
    const QString text = chinese() ? result.getErrorStringCN() : result.getErrorString();
    showMessage(text, !result.compareCode(qint64(LOGIN_SUCCESS)));
}

// The only place that writes the message line. An empty text hides the label, so it takes no room
// in the fixed-size dialog, and the text is repeated as accessible description for screen readers.
void AccountLoginDialog::showMessage(const QString& text, bool error)
{
    d->messageLabel->setText(text);
    d->messageLabel->setStyleSheet(error ? QStringLiteral("color: #b00020;") : QString());
    d->messageLabel->setAccessibleDescription(text);
    d->messageLabel->setVisible(!text.isEmpty());
}

// Visibility here includes the dialog's own: before the dialog is shown or after it has closed,
// this returns an empty string even when a text has been set.
QString AccountLoginDialog::message() const
{
    return d->messageLabel->isVisible() ? d->messageLabel->text() : QString();
}

AccountData AccountLoginDialog::loggedInAccount() const
{
    return d->account;
}

// Reports the choice made at the last submission; ticking the box without logging in does not
// change it.
bool AccountLoginDialog::rememberPassword() const
{
    return d->remember;
}

AccountSession* AccountLoginDialog::session() const
{
    return d->session;
}

// Close and Escape both end here, as does the window's close button through QDialog. Cancelling
// comes first, so the session has stopped when the host learns that the dialog was rejected.
void AccountLoginDialog::reject()
{
    // Closing ends the poll or the request the dialog waits for, at once.
    d->session->cancel();
    QDialog::reject();
}

// Call it before creating a dialog: build() translates the labels once, so a dialog that already
// exists keeps its former texts on them.
bool AccountLoginDialog::installTranslations(const QLocale& locale)
{
    if (locale.language() != QLocale::Chinese) {
        return false;
    }
    if (g_translator) {
        return true;
    }
    // Owned by the application object, because an installed translator has to outlive every dialog
    // that uses it.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/accountwidgets/accountwidgets_zh_CN.qm"))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    g_translator = translator;
    return true;
}
