<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QCommandLineParser</name>
    <message>
        <source>Unknown option &apos;%1&apos;.</source>
        <translation>未知选项“%1”。</translation>
    </message>
    <message>
        <source>Unknown options: %1.</source>
        <translation>未知选项：%1。</translation>
    </message>
    <message>
        <source>Missing value after &apos;%1&apos;.</source>
        <translation>“%1”之后缺少值。</translation>
    </message>
    <message>
        <source>Unexpected value after &apos;%1&apos;.</source>
        <translation>“%1”之后有多余的值。</translation>
    </message>
    <message>
        <source>Usage: %1</source>
        <translation>用法：%1</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>选项：</translation>
    </message>
    <message>
        <source>Arguments:</source>
        <translation>参数：</translation>
    </message>
    <message>
        <source>[options]</source>
        <translation>[选项]</translation>
    </message>
</context>
<context>
    <name>accountctl</name>
    <message>
        <source>gui needs a display</source>
        <translation>gui 需要图形显示</translation>
    </message>
    <message>
        <source>Log in with the login dialog (needs a display).</source>
        <translation>用登录对话框登录（需要图形显示）。</translation>
    </message>
    <message>
        <source>Opens the login dialog against the deployment's authentication service, for example one that 'accountdemo serve' runs with the same --data-dir: every way of logging in and every follow-up step, by mouse or keyboard. A login is stored in the data directory and printed as 'logged in: &lt;account&gt;' (exit 0); closing the dialog exits with 1.</source>
        <translation>打开登录对话框，连接部署文件中的认证服务（例如用同一 --data-dir 运行的 'accountdemo serve'）：可用鼠标或键盘完成每种登录方式和每个后续步骤。登录成功后账号保存在数据目录中，并输出 'logged in: &lt;account&gt;'（退出码 0）；关闭对话框时退出码为 1。</translation>
    </message>
    <message>
        <source>Print each result as one JSON object per line.</source>
        <translation>每个结果输出为一行 JSON 对象。</translation>
    </message>
    <message>
        <source>Keep settings, cache, database and logs under &lt;dir&gt;.</source>
        <translation>把设置、缓存、数据库和日志放在 &lt;dir&gt; 下。</translation>
    </message>
    <message>
        <source>Read the deployment (hosts, keys) from &lt;file&gt;.</source>
        <translation>从 &lt;file&gt; 读取部署（主机、密钥）。</translation>
    </message>
    <message>
        <source>Print tokens in clear instead of masked.</source>
        <translation>明文显示令牌，而不是遮盖。</translation>
    </message>
    <message>
        <source>Usage: %1 [--json] [--data-dir DIR] [--deployment FILE] &lt;command&gt; [options]

</source>
        <translation>用法：%1 [--json] [--data-dir DIR] [--deployment FILE] &lt;command&gt; [options]

</translation>
    </message>
    <message>
        <source>Command-line host of the account library: every way of logging in, the challenges that follow, the phone-side polls, token upkeep and the stored accounts.
</source>
        <translation>账号库的命令行宿主：各种登录方式、随后的验证、手机端轮询、令牌维护和已保存的账号。
</translation>
    </message>
    <message>
        <source>Without a command it runs the demo against an in-process loopback service.
</source>
        <translation>不带命令时，对进程内的回环服务运行演示。
</translation>
    </message>
    <message>
        <source>Exit status: 0 success, 1 refused (the code is in the message), 2 usage, 3 set-up (data directory or deployment), 4 a further login step is needed, 5 the account store cannot be read or written, 130 interrupted.
</source>
        <translation>退出状态：0 成功，1 被拒绝（消息中有代码），2 用法错误，3 设置问题（数据目录或部署），4 登录还需下一步，5 账号存储无法读写，130 被中断。
</translation>
    </message>
    <message>
        <source>Usage: %1 %2 [options]</source>
        <translation>用法：%1 %2 [options]</translation>
    </message>
    <message>
        <source>data directory not usable: %1</source>
        <translation>数据目录不可用：%1</translation>
    </message>
    <message>
        <source>deployment not usable: %1</source>
        <translation>部署不可用：%1</translation>
    </message>
    <message>
        <source>the account store in %1 cannot be opened or read: %2</source>
        <translation>%1 中的账号存储无法打开或读取：%2</translation>
    </message>
    <message>
        <source>Read the %1 from &lt;file&gt; (yours alone, mode 0600) instead of standard input.</source>
        <translation>从 &lt;file&gt; 读取 %1（只属于你，权限 0600），而不是从标准输入读取。</translation>
    </message>
    <message>
        <source>Show this help.</source>
        <translation>显示本帮助。</translation>
    </message>
    <message>
        <source>Show the version.</source>
        <translation>显示版本。</translation>
    </message>
    <message>
        <source>Every command&apos;s help.</source>
        <translation>所有命令的帮助。</translation>
    </message>
    <message>
        <source>The command to run.</source>
        <translation>要运行的命令。</translation>
    </message>
    <message>
        <source>unknown command &apos;%1&apos;; &apos;%2 --help&apos; lists them</source>
        <translation>未知命令“%1”；“%2 --help”列出所有命令</translation>
    </message>
    <message>
        <source>%1: unexpected argument &apos;%2&apos;</source>
        <translation>%1：多余的参数“%2”</translation>
    </message>
    <message>
        <source>%1: --%2 is not taken from the command line, where other local users can read it; give it on standard input or in a file only you can read (--%3)</source>
        <translation>%1：--%2 不从命令行读取，因为本机其他用户能看到命令行；请通过标准输入或只有你能读的文件（--%3）提供</translation>
    </message>
    <message>
        <source>%1: --account is required</source>
        <translation>%1：必须提供 --account</translation>
    </message>
    <message>
        <source>deployment file %1 not found</source>
        <translation>找不到部署文件 %1</translation>
    </message>
    <message>
        <source>QR image: %1
</source>
        <translation>二维码图片：%1
</translation>
    </message>
    <message>
        <source>%1: longer than %2 bytes, refused; nothing was sent</source>
        <translation>%1：超过 %2 字节，已拒绝；未发送任何内容</translation>
    </message>
    <message>
        <source>%1: cannot read standard input: %2</source>
        <translation>%1：无法读取标准输入：%2</translation>
    </message>
    <message>
        <source>%1: empty, refused; nothing was sent</source>
        <translation>%1：为空，已拒绝；未发送任何内容</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
    <message>
        <source>owned by another user</source>
        <translation>属于其他用户</translation>
    </message>
    <message>
        <source>other users can read or change it (mode %1; chmod 600 it)</source>
        <translation>其他用户可以读取或修改它（权限 %1；请执行 chmod 600）</translation>
    </message>
    <message>
        <source>longer than %1 bytes</source>
        <translation>超过 %1 字节</translation>
    </message>
    <message>
        <source>empty or unreadable</source>
        <translation>为空或无法读取</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>no</source>
        <translation>否</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source> (code %1%2)</source>
        <translation>（代码 %1%2）</translation>
    </message>
    <message>
        <source>refused as expected: %1</source>
        <translation>按预期被拒绝：%1</translation>
    </message>
    <message>
        <source>refused (200059525), phone authorized, </source>
        <translation>被拒绝（200059525），手机已授权，</translation>
    </message>
    <message>
        <source>protection SMS sent and proved, </source>
        <translation>已发送并验证保护短信，</translation>
    </message>
    <message>
        <source>slide puzzle %1x%2 solved, </source>
        <translation>已完成 %1x%2 的滑块拼图，</translation>
    </message>
    <message>
        <source>SMS code sent and typed, </source>
        <translation>已发送并输入短信验证码，</translation>
    </message>
    <message>
        <source>confirmed on the phone, </source>
        <translation>已在手机上确认，</translation>
    </message>
    <message>
        <source>scanned, confirmed, </source>
        <translation>已扫码并确认，</translation>
    </message>
    <message>
        <source>port token accepted, </source>
        <translation>端口令牌已接受，</translation>
    </message>
    <message>
        <source>new token issued and stored, valid %1 s</source>
        <translation>已签发并保存新令牌，有效期 %1 秒</translation>
    </message>
    <message>
        <source>        (login dialog requested)</source>
        <translation>        （请求了登录对话框）</translation>
    </message>
    <message>
        <source>registered login reused, no request sent</source>
        <translation>复用已登记的登录，未发送请求</translation>
    </message>
    <message>
        <source>fresh login with the kept password, </source>
        <translation>用保存的密码重新登录，</translation>
    </message>
    <message>
        <source>written</source>
        <translation>已写入</translation>
    </message>
    <message>
        <source>no image written</source>
        <translation>未写入图片</translation>
    </message>
    <message>
        <source>Loopback service on %1; the phone side is scripted.</source>
        <translation>回环服务位于 %1；手机端由脚本模拟。</translation>
    </message>
    <message>
        <source>password login</source>
        <translation>密码登录</translation>
    </message>
    <message>
        <source>wrong password</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>untrusted device</source>
        <translation>不受信任的设备</translation>
    </message>
    <message>
        <source>login protection SMS</source>
        <translation>登录保护短信</translation>
    </message>
    <message>
        <source>slide-puzzle captcha</source>
        <translation>滑块拼图验证码</translation>
    </message>
    <message>
        <source>graphic captcha</source>
        <translation>图形验证码</translation>
    </message>
    <message>
        <source>SMS-code login</source>
        <translation>短信验证码登录</translation>
    </message>
    <message>
        <source>SIM login</source>
        <translation>SIM 登录</translation>
    </message>
    <message>
        <source>QR-code login</source>
        <translation>二维码登录</translation>
    </message>
    <message>
        <source>single sign-on</source>
        <translation>单点登录</translation>
    </message>
    <message>
        <source>token refresh</source>
        <translation>刷新令牌</translation>
    </message>
    <message>
        <source>usable account (sync)</source>
        <translation>可用账号（同步）</translation>
    </message>
    <message>
        <source>silent re-login</source>
        <translation>静默重新登录</translation>
    </message>
    <message>
        <source>member-centre QR code</source>
        <translation>会员中心二维码</translation>
    </message>
    <message>
        <source>stored accounts</source>
        <translation>已保存的账号</translation>
    </message>
    <message>
        <source>cannot create a temporary directory</source>
        <translation>无法创建临时目录</translation>
    </message>
    <message>
        <source>cannot start the loopback service: %1</source>
        <translation>无法启动回环服务：%1</translation>
    </message>
    <message>
        <source>the account store cannot be read: %1</source>
        <translation>账号存储无法读取：%1</translation>
    </message>
    <message>
        <source>the account store cannot be written: %1</source>
        <translation>账号存储无法写入：%1</translation>
    </message>
    <message>
        <source>The demo&apos;s data directory %1 (QR and captcha images, database, log) is removed now; give --data-dir DIR to keep what it writes.</source>
        <translation>演示的数据目录 %1（二维码和验证码图片、数据库、日志）现已删除；用 --data-dir DIR 可保留它写入的内容。</translation>
    </message>
    <message>
        <source>What the demo wrote is kept in %1.</source>
        <translation>演示写入的内容保留在 %1。</translation>
    </message>
    <message>
        <source>Run every login and challenge against a loopback service.</source>
        <translation>对回环服务运行所有登录和验证。</translation>
    </message>
    <message>
        <source>Starts the loopback authentication service in this process and runs every way of logging in and every challenge end to end, the phone side scripted: password, wrong password, untrusted device, login protection, slide puzzle and graphic captcha, SMS code, SIM, QR code, single sign-on, token refresh, the synchronous usable-account call and the member-centre QR code. Uses a temporary data directory unless --data-dir is given. Exit status 0 when every step succeeded.</source>
        <translation>在本进程中启动回环认证服务，端到端运行每种登录方式和每种验证，手机端由脚本模拟：密码、错误密码、不受信任的设备、登录保护、滑块拼图和图形验证码、短信验证码、SIM、二维码、单点登录、刷新令牌、同步获取可用账号以及会员中心二维码。除非给出 --data-dir，否则使用临时数据目录。所有步骤成功时退出状态为 0。</translation>
    </message>
    <message>
        <source>Do not draw the QR codes.</source>
        <translation>不绘制二维码。</translation>
    </message>
    <message>
        <source>The account name (mobile number, pass ID or mail address).</source>
        <translation>账号名（手机号、通行证号或邮箱地址）。</translation>
    </message>
    <message>
        <source>--protect takes none, password or region, not &apos;%1&apos;</source>
        <translation>--protect 只能是 none、password 或 region，而不是“%1”</translation>
    </message>
    <message>
        <source>SMS code sent to %1</source>
        <translation>短信验证码已发送到 %1</translation>
    </message>
    <message>
        <source>captcha fetched; its answer is in the picture</source>
        <translation>已获取验证码；答案在图片中</translation>
    </message>
    <message>
        <source>login QR code made; scan it with the phone app</source>
        <translation>已生成登录二维码；请用手机应用扫描</translation>
    </message>
    <message>
        <source>logged in as %1</source>
        <translation>已登录为 %1</translation>
    </message>
    <message>
        <source>scanned, waiting for confirmation on the phone</source>
        <translation>已扫码，等待在手机上确认</translation>
    </message>
    <message>
        <source>waiting for the trusted device to authorize</source>
        <translation>等待受信任设备授权</translation>
    </message>
    <message>
        <source>waiting for confirmation on the phone</source>
        <translation>等待在手机上确认</translation>
    </message>
    <message>
        <source>waiting for the phone app to scan</source>
        <translation>等待手机应用扫码</translation>
    </message>
    <message>
        <source>talking to the service</source>
        <translation>正在与服务通信</translation>
    </message>
    <message>
        <source>next: </source>
        <translation>下一步：</translation>
    </message>
    <message>
        <source>device authorization</source>
        <translation>设备授权</translation>
    </message>
    <message>
        <source>SIM authentication</source>
        <translation>SIM 认证</translation>
    </message>
    <message>
        <source>account %1 is not stored; log in first</source>
        <translation>账号 %1 未保存；请先登录</translation>
    </message>
    <message>
        <source>Untrusted device: scan the code with the phone app of %1.</source>
        <translation>不受信任的设备：请用 %1 的手机应用扫描该二维码。</translation>
    </message>
    <message>
        <source>SIM authentication: confirm on the phone of %1.</source>
        <translation>SIM 认证：请在 %1 的手机上确认。</translation>
    </message>
    <message>
        <source>Keep the password (encrypted) with the stored account, so that &apos;use&apos; can log in again without asking.</source>
        <translation>把密码（加密后）与已保存的账号一起保留，以便“use”无需询问即可重新登录。</translation>
    </message>
    <message>
        <source>Password for %1</source>
        <translation>%1 的密码</translation>
    </message>
    <message>
        <source>Single-sign-on port token</source>
        <translation>单点登录端口令牌</translation>
    </message>
    <message>
        <source>SIM authentication started; confirm it on the phone</source>
        <translation>SIM 认证已开始；请在手机上确认</translation>
    </message>
    <message>
        <source>SIM authentication started: confirm on the phone of %1.</source>
        <translation>SIM 认证已开始：请在 %1 的手机上确认。</translation>
    </message>
    <message>
        <source>Scan the code with the phone app and confirm the login.</source>
        <translation>请用手机应用扫描二维码并确认登录。</translation>
    </message>
    <message>
        <source>QR session ID</source>
        <translation>二维码会话 ID</translation>
    </message>
    <message>
        <source>authRecordID of the refused login</source>
        <translation>被拒绝登录的 authRecordID</translation>
    </message>
    <message>
        <source>protectRecordID of the refused login</source>
        <translation>被拒绝登录的 protectRecordID</translation>
    </message>
    <message>
        <source>random that sms-send printed</source>
        <translation>sms-send 输出的 random</translation>
    </message>
    <message>
        <source>--type takes image or slide, not &apos;%1&apos;</source>
        <translation>--type 只能是 image 或 slide，而不是“%1”</translation>
    </message>
    <message>
        <source>captcha fetched, but its images could not be written</source>
        <translation>已获取验证码，但无法写入其图片</translation>
    </message>
    <message>
        <source>captcha image</source>
        <translation>验证码图片</translation>
    </message>
    <message>
        <source>account %1 is not stored</source>
        <translation>账号 %1 未保存</translation>
    </message>
    <message>
        <source>no silent login possible; log in again</source>
        <translation>无法静默登录；请重新登录</translation>
    </message>
    <message>
        <source>the stored account has no token</source>
        <translation>已保存的账号没有令牌</translation>
    </message>
    <message>
        <source>token of %1 refreshed</source>
        <translation>已刷新 %1 的令牌</translation>
    </message>
    <message>
        <source>member-centre QR code written</source>
        <translation>已写入会员中心二维码</translation>
    </message>
    <message>
        <source>member-centre QR code not written</source>
        <translation>未写入会员中心二维码</translation>
    </message>
    <message>
        <source>logged in, but the account could not be stored: the account store cannot be written: %1</source>
        <translation>已登录，但无法保存账号：账号存储无法写入：%1</translation>
    </message>
    <message>
        <source>Polls once a second; a progress line on the terminal shows the seconds left and the state. Ctrl+C stops the poll.</source>
        <translation>每秒轮询一次；终端上的进度行显示剩余秒数和状态。按 Ctrl+C 停止轮询。</translation>
    </message>
    <message>
        <source>Log in with account and password.</source>
        <translation>用账号和密码登录。</translation>
    </message>
    <message>
        <source>Logs in with account and password (read from the terminal without echo, or one line of stdin). A refusal that needs a further step (untrusted device, login protection, captcha, SIM) exits with 4 and names the step; with --wait the device or SIM authorization is awaited at once.</source>
        <translation>用账号和密码登录（从终端无回显读取，或从标准输入读取一行）。需要下一步的拒绝（不受信任的设备、登录保护、验证码、SIM）以 4 退出并说明下一步；使用 --wait 时立即等待设备或 SIM 授权。</translation>
    </message>
    <message>
        <source>Captcha answer, after &apos;captcha&apos;.</source>
        <translation>验证码答案，在“captcha”之后使用。</translation>
    </message>
    <message>
        <source>Await a device or SIM authorization the service asks for.</source>
        <translation>等待服务要求的设备或 SIM 授权。</translation>
    </message>
    <message>
        <source>Log in with an SMS code.</source>
        <translation>用短信验证码登录。</translation>
    </message>
    <message>
        <source>Logs in with the SMS code that &apos;sms-send&apos; had sent (the code is read from the terminal or stdin).</source>
        <translation>用“sms-send”发送的短信验证码登录（验证码从终端或标准输入读取）。</translation>
    </message>
    <message>
        <source>Captcha answer.</source>
        <translation>验证码答案。</translation>
    </message>
    <message>
        <source>Log in by SIM authentication on the phone.</source>
        <translation>通过手机上的 SIM 认证登录。</translation>
    </message>
    <message>
        <source>Starts a SIM authentication and awaits the confirmation on the phone (at most 60 s). </source>
        <translation>开始 SIM 认证并等待手机上的确认（最多 60 秒）。</translation>
    </message>
    <message>
        <source>Only start; print the task ID for &apos;sim-poll&apos;.</source>
        <translation>只开始；输出供“sim-poll”使用的任务 ID。</translation>
    </message>
    <message>
        <source>Log in by scanning a QR code with the phone app.</source>
        <translation>用手机应用扫描二维码登录。</translation>
    </message>
    <message>
        <source>Shows a login QR code (in the terminal and as a JPEG) and awaits the scan and confirmation (at most 120 s). </source>
        <translation>显示登录二维码（在终端中并保存为 JPEG），等待扫码和确认（最多 120 秒）。</translation>
    </message>
    <message>
        <source>Only make the code; print the session ID for &apos;qr-poll&apos;.</source>
        <translation>只生成二维码；输出供“qr-poll”使用的会话 ID。</translation>
    </message>
    <message>
        <source>Log in with a single-sign-on port token.</source>
        <translation>用单点登录端口令牌登录。</translation>
    </message>
    <message>
        <source>Logs in with a port token handed over by another program (read from the terminal or stdin).</source>
        <translation>用其他程序交来的端口令牌登录（从终端或标准输入读取）。</translation>
    </message>
    <message>
        <source>Have an SMS code sent.</source>
        <translation>请求发送短信验证码。</translation>
    </message>
    <message>
        <source>Asks the service to send an SMS code, for an SMS-code login (--protect none) or for login protection (password, region). Prints the random that &apos;sms-check&apos; needs.</source>
        <translation>请服务发送短信验证码，用于短信验证码登录（--protect none）或登录保护（password、region）。输出“sms-check”需要的 random。</translation>
    </message>
    <message>
        <source>none (default), password or region.</source>
        <translation>none（默认）、password 或 region。</translation>
    </message>
    <message>
        <source>Prove a login-protection SMS code.</source>
        <translation>验证登录保护短信验证码。</translation>
    </message>
    <message>
        <source>Proves the SMS code of a login protection and completes the login. The protectRecordID of the refused login, the random that sms-send printed and the SMS code are read in that order, one line each, from the terminal or stdin (the first two also from files).</source>
        <translation>验证登录保护的短信验证码并完成登录。被拒绝登录的 protectRecordID、sms-send 输出的 random 和短信验证码依次从终端或标准输入各读一行（前两项也可来自文件）。</translation>
    </message>
    <message>
        <source>password (default) or region.</source>
        <translation>password（默认）或 region。</translation>
    </message>
    <message>
        <source>Fetch a captcha.</source>
        <translation>获取验证码。</translation>
    </message>
    <message>
        <source>Fetches a slide puzzle (default) or a graphic code; writes the images to files and prints the puzzle&apos;s fields.</source>
        <translation>获取滑块拼图（默认）或图形验证码；把图片写入文件并输出拼图的字段。</translation>
    </message>
    <message>
        <source>slide (default) or image.</source>
        <translation>slide（默认）或 image。</translation>
    </message>
    <message>
        <source>Directory for the images (default: the cache directory).</source>
        <translation>图片目录（默认：缓存目录）。</translation>
    </message>
    <message>
        <source>Await the authorization of this device.</source>
        <translation>等待本设备的授权。</translation>
    </message>
    <message>
        <source>Awaits the trusted device&apos;s decision on this device (at most 120 s); the authRecordID is read from stdin or --record-id-file. </source>
        <translation>等待受信任设备对本设备的决定（最多 120 秒）；authRecordID 从标准输入或 --record-id-file 读取。</translation>
    </message>
    <message>
        <source>Await a SIM confirmation.</source>
        <translation>等待 SIM 确认。</translation>
    </message>
    <message>
        <source>Awaits the phone&apos;s answer to a SIM authentication (at most 60 s); the taskID is read from stdin or --task-id-file. </source>
        <translation>等待手机对 SIM 认证的回答（最多 60 秒）；taskID 从标准输入或 --task-id-file 读取。</translation>
    </message>
    <message>
        <source>Await the scan of a login QR code.</source>
        <translation>等待登录二维码被扫描。</translation>
    </message>
    <message>
        <source>Awaits the scan and confirmation of a login QR code (at most 120 s); the sessionID is read from stdin or --session-id-file. </source>
        <translation>等待登录二维码被扫描和确认（最多 120 秒）；sessionID 从标准输入或 --session-id-file 读取。</translation>
    </message>
    <message>
        <source>Get a usable stored account.</source>
        <translation>获取一个可用的已保存账号。</translation>
    </message>
    <message>
        <source>The synchronous call other modules make: a stored account, logged in again with its kept password when needed; --refresh discards the registered login first.</source>
        <translation>其他模块进行的同步调用：一个已保存的账号，必要时用保留的密码重新登录；--refresh 先丢弃已登记的登录。</translation>
    </message>
    <message>
        <source>Log in afresh.</source>
        <translation>重新登录。</translation>
    </message>
    <message>
        <source>Refresh a stored account&apos;s token.</source>
        <translation>刷新已保存账号的令牌。</translation>
    </message>
    <message>
        <source>Exchanges the stored token for a new one and stores it.</source>
        <translation>用已保存的令牌换取新令牌并保存。</translation>
    </message>
    <message>
        <source>Show the member-centre QR code.</source>
        <translation>显示会员中心二维码。</translation>
    </message>
    <message>
        <source>Writes the QR code that opens the member centre for a stored account on the phone, and draws it.</source>
        <translation>写入在手机上打开已保存账号会员中心的二维码，并绘制出来。</translation>
    </message>
    <message>
        <source>%1; it is not replaced with fresh keys</source>
        <translation>%1；不会用新密钥替换它</translation>
    </message>
    <message>
        <source>cannot create %1</source>
        <translation>无法创建 %1</translation>
    </message>
    <message>
        <source>: %1 s left</source>
        <translation>：剩余 %1 秒</translation>
    </message>
    <message>
        <source>: %1 s</source>
        <translation>：%1 秒</translation>
    </message>
    <message>
        <source>the service refused with code %1</source>
        <translation>服务以代码 %1 拒绝</translation>
    </message>
    <message>
        <source>[phone %1] SMS code %2</source>
        <translation>[手机 %1] 短信验证码 %2</translation>
    </message>
    <message>
        <source>[phone %1] authorized device %2</source>
        <translation>[手机 %1] 已授权设备 %2</translation>
    </message>
    <message>
        <source>[phone %1] device %2 asks for authorization (record %3)</source>
        <translation>[手机 %1] 设备 %2 请求授权（记录 %3）</translation>
    </message>
    <message>
        <source>[phone %1] confirmed SIM request %2</source>
        <translation>[手机 %1] 已确认 SIM 请求 %2</translation>
    </message>
    <message>
        <source>[phone %1] SIM request %2 pending</source>
        <translation>[手机 %1] SIM 请求 %2 待处理</translation>
    </message>
    <message>
        <source>[phone %1] scanned and confirmed a login QR code</source>
        <translation>[手机 %1] 已扫描并确认登录二维码</translation>
    </message>
    <message>
        <source>--port takes a number from 0 to 65535</source>
        <translation>--port 取 0 到 65535 之间的数字</translation>
    </message>
    <message>
        <source>Password for the service&apos;s accounts</source>
        <translation>服务账号的密码</translation>
    </message>
    <message>
        <source>Serving on %1 until Ctrl+C. In another terminal:
  accountctl --data-dir %2 login --account &lt;user&gt;</source>
        <translation>在 %1 上提供服务，直到按 Ctrl+C。在另一个终端中：
  accountctl --data-dir %2 login --account &lt;user&gt;</translation>
    </message>
    <message>
        <source>token: name an account (token &lt;account&gt;)</source>
        <translation>token：请指定账号（token &lt;account&gt;）</translation>
    </message>
    <message>
        <source>[phone %1] single-sign-on port token %2</source>
        <translation>[手机 %1] 单点登录端口令牌 %2</translation>
    </message>
    <message>
        <source>unknown request &apos;%1&apos;; &apos;token &lt;account&gt;&apos; issues a single-sign-on port token</source>
        <translation>未知请求“%1”；“token &lt;account&gt;”签发单点登录端口令牌</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>已停止</translation>
    </message>
    <message>
        <source>Run the loopback authentication service.</source>
        <translation>运行回环认证服务。</translation>
    </message>
    <message>
        <source>Runs the loopback authentication service on 127.0.0.1 until Ctrl+C, and writes into the data directory what a client needs to reach it: the deployment file, the test CA and the caBundle setting. Use the same --data-dir for the other commands. The service&apos;s accounts (--user) share one password, read from the terminal or stdin. It prints the SMS codes it sends, as the user&apos;s phone would show them, and draws each captcha&apos;s answer into its picture. While it runs, a line &apos;token &lt;account&gt;&apos; on its standard input (after the password) prints a single-sign-on port token for &apos;sso-login&apos;.</source>
        <translation>在 127.0.0.1 上运行回环认证服务直到按 Ctrl+C，并在数据目录中写入客户端访问它所需的内容：部署文件、测试 CA 和 caBundle 设置。其他命令请使用相同的 --data-dir。服务的账号（--user）共用一个密码，从终端或标准输入读取。它会像用户手机那样显示发送的短信验证码，并把每个验证码的答案画进图片。运行期间，在其标准输入上（密码之后）输入一行“token &lt;account&gt;”会输出一个供“sso-login”使用的单点登录端口令牌。</translation>
    </message>
    <message>
        <source>Port to listen on (default: any free port).</source>
        <translation>监听的端口（默认：任意空闲端口）。</translation>
    </message>
    <message>
        <source>An account of the service (repeatable).</source>
        <translation>服务的一个账号（可重复）。</translation>
    </message>
    <message>
        <source>Play the phone: authorize devices, confirm SIM requests, scan login QR codes as the first user.</source>
        <translation>扮演手机：授权设备、确认 SIM 请求，并以第一个用户身份扫描登录二维码。</translation>
    </message>
    <message>
        <source>The accounts need device authorization.</source>
        <translation>这些账号需要设备授权。</translation>
    </message>
    <message>
        <source>The accounts need a login-protection SMS.</source>
        <translation>这些账号需要登录保护短信。</translation>
    </message>
    <message>
        <source>The accounts need SIM authentication.</source>
        <translation>这些账号需要 SIM 认证。</translation>
    </message>
    <message>
        <source>no stored accounts</source>
        <translation>没有已保存的账号</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>ACCOUNT</source>
        <translation>账号</translation>
    </message>
    <message>
        <source>MODE</source>
        <translation>方式</translation>
    </message>
    <message>
        <source>TOKEN</source>
        <translation>令牌</translation>
    </message>
    <message>
        <source>PASSWORD</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>kept</source>
        <translation>已保留</translation>
    </message>
    <message>
        <source>removed %1</source>
        <translation>已删除 %1</translation>
    </message>
    <message>
        <source>remove failed: account %1 is not stored</source>
        <translation>删除失败：账号 %1 未保存</translation>
    </message>
    <message>
        <source>the account store in %1 cannot be opened: %2</source>
        <translation>%1 中的账号库无法打开：%2</translation>
    </message>
    <message>
        <source>this device&apos;s identity is not kept, so the service sees a new device at every start: %1</source>
        <translation>本设备的标识未能保存，服务每次启动都会把它当作新设备：%1</translation>
    </message>
    <message>
        <source>Say where the store&apos;s keys are; move them.</source>
        <translation>说明账号库密钥的存放位置；迁移密钥。</translation>
    </message>
    <message>
        <source>Says where the keys of the account store are: the desktop keyring (Secret Service) or the deployment file. With --move, a store that still uses the deployment&apos;s keys is moved into the keyring first (also when the setting secretStore is file); no other program may have the store open.</source>
        <translation>说明账号库密钥的存放位置：桌面密钥环（Secret Service）或部署文件。使用 --move 时，仍使用部署文件密钥的账号库会先迁移到密钥环（设置 secretStore 为 file 时也会迁移）；此时不得有其他程序打开该账号库。</translation>
    </message>
    <message>
        <source>Move the store&apos;s keys into the desktop keyring.</source>
        <translation>将账号库的密钥迁移到桌面密钥环。</translation>
    </message>
    <message>
        <source>the account store was not moved into the keyring: %1</source>
        <translation>账号库未迁移到密钥环：%1</translation>
    </message>
    <message>
        <source>keys of the account store: %1</source>
        <translation>账号库的密钥：%1</translation>
    </message>
    <message>
        <source>List the stored accounts.</source>
        <translation>列出已保存的账号。</translation>
    </message>
    <message>
        <source>Lists the usable stored accounts; tokens are masked unless --show-token is given, passwords are never shown.</source>
        <translation>列出可用的已保存账号；除非给出 --show-token，否则令牌被遮盖，密码从不显示。</translation>
    </message>
    <message>
        <source>Remove a stored account.</source>
        <translation>删除一个已保存的账号。</translation>
    </message>
    <message>
        <source>Deletes the stored account (its row and the host&apos;s list entry).</source>
        <translation>删除已保存的账号（其数据行和宿主列表中的条目）。</translation>
    </message>
    <message>
        <source>The account to remove.</source>
        <translation>要删除的账号。</translation>
    </message>
    <message>
        <source>%1 logged in, token valid %2 s</source>
        <translation>%1 已登录，令牌有效期 %2 秒</translation>
    </message>
    <message>
        <source>%1 bytes written to %2</source>
        <translation>已把 %1 字节写入 %2</translation>
    </message>
    <message>
        <source>%1 stored: %2</source>
        <translation>已保存 %1 个：%2</translation>
    </message>
    <message>
        <source>%1 of %2 steps succeeded in %3 ms.</source>
        <translation>%2 步中有 %1 步成功，用时 %3 毫秒。</translation>
    </message>
    <message>
        <source>%1 failed with code %2: %3</source>
        <translation>%1 失败，代码 %2：%3</translation>
    </message>
    <message>
        <source>%1 is logged in</source>
        <translation>%1 已登录</translation>
    </message>
    <message>
        <source>%1 is empty (damaged, or its writing was cut short); restore it, or remove it to start over with fresh keys</source>
        <translation>%1 为空（已损坏，或写入被中断）；请恢复它，或删除它以用新密钥重新开始</translation>
    </message>
    <message>
        <source>%1 holds a deployment not written by accountctl; use another --data-dir for the loopback service</source>
        <translation>%1 中的部署不是 accountctl 写入的；请为回环服务使用另一个 --data-dir</translation>
    </message>
    <message>
        <source>
Example:
</source>
        <translation>
示例：
</translation>
    </message>
    <message>
        <source>Print every field of a result (the account&apos;s identity, token times, routing).</source>
        <translation>显示结果的每个字段（账号的身份、令牌时间、路由）。</translation>
    </message>
    <message>
        <source>
Run &apos;%1 &lt;command&gt; --help&apos; for a command&apos;s options and an example, &apos;%1 --help-all&apos; for every command&apos;s at once.
</source>
        <translation>
运行“%1 &lt;command&gt; --help”查看某个命令的选项和示例，运行“%1 --help-all”一次查看所有命令的选项。
</translation>
    </message>
    <message>
        <source>the picture is %1 columns wide and the terminal %2: widen the window (or make the font smaller) and run again, or open %3</source>
        <translation>图片宽 %1 列，而终端只有 %2 列：请加宽窗口（或缩小字体）后重新运行，或打开 %3</translation>
    </message>
    <message>
        <source>interrupted; nothing was stored</source>
        <translation>已中断；未保存任何内容</translation>
    </message>
</context>
</TS>
