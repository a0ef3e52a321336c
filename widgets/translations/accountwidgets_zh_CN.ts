<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AccountLoginDialog</name>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="186"/>
        <source>Sign in</source>
        <translation>登录</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="191"/>
        <source>Sign in to your cloud storage</source>
        <translation>登录云存储</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="200"/>
        <source>Way of logging in</source>
        <translation>登录方式</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="203"/>
        <location filename="../src/accountlogindialog.cpp" line="229"/>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="204"/>
        <location filename="../src/accountlogindialog.cpp" line="245"/>
        <source>SMS code</source>
        <translation>短信验证码</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="205"/>
        <source>SIM</source>
        <translation>SIM 认证</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="206"/>
        <source>QR code</source>
        <translation>扫码登录</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="213"/>
        <source>Account</source>
        <translation>账号</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="214"/>
        <source>Mobile number or account name</source>
        <translation>手机号或账号</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="216"/>
        <source>&amp;Account:</source>
        <translation>账号(&amp;A)：</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="231"/>
        <source>&amp;Password:</source>
        <translation>密码(&amp;P)：</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="233"/>
        <source>&amp;Remember password</source>
        <translation>记住密码(&amp;R)</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="236"/>
        <location filename="../src/accountlogindialog.cpp" line="256"/>
        <location filename="../src/accountlogindialog.cpp" line="393"/>
        <source>&amp;Log in</source>
        <translation>登录(&amp;L)</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="246"/>
        <source>Code from the SMS</source>
        <translation>短信中的验证码</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="247"/>
        <location filename="../src/accountlogindialog.cpp" line="346"/>
        <source>&amp;Code:</source>
        <translation>验证码(&amp;C)：</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="252"/>
        <location filename="../src/accountlogindialog.cpp" line="351"/>
        <source>&amp;Send code</source>
        <translation>获取验证码(&amp;S)</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="264"/>
        <source>A confirmation request goes to the SIM card of this number: confirm it on the phone.</source>
        <translation>确认请求将发送到该号码的 SIM 卡，请在手机上确认。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="270"/>
        <source>Time left to confirm</source>
        <translation>剩余确认时间</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="273"/>
        <source>%v s</source>
        <translation>%v 秒</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="281"/>
        <source>Send &amp;request</source>
        <translation>发送请求(&amp;R)</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="283"/>
        <source>Stop &amp;waiting</source>
        <translation>停止等待(&amp;W)</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="293"/>
        <source>Stopped waiting for the phone.</source>
        <translation>已停止等待手机确认。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="303"/>
        <source>Login QR code</source>
        <translation>登录二维码</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="305"/>
        <source>Scan it with the phone application to log in</source>
        <translation>用手机客户端扫描即可登录</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="312"/>
        <source>&amp;Refresh</source>
        <translation>刷新(&amp;R)</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="321"/>
        <source>This computer is not trusted yet. Scan the code with the phone application on a device you already use, and allow this one there.</source>
        <translation>这台电脑尚未受信任。请在已登录的设备上用手机客户端扫描此二维码，并允许本设备登录。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="327"/>
        <source>Device authorization QR code</source>
        <translation>设备授权二维码</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="333"/>
        <location filename="../src/accountlogindialog.cpp" line="360"/>
        <location filename="../src/accountlogindialog.cpp" line="395"/>
        <location filename="../src/accountlogindialog.cpp" line="428"/>
        <source>&amp;Back</source>
        <translation>返回(&amp;B)</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="345"/>
        <source>Protection SMS code</source>
        <translation>登录保护短信验证码</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="358"/>
        <location filename="../src/accountlogindialog.cpp" line="424"/>
        <source>&amp;Confirm</source>
        <translation>确认(&amp;C)</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="372"/>
        <location filename="../src/accountlogindialog.cpp" line="668"/>
        <source>Type the characters in the picture.</source>
        <translation>请输入图片中的字符。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="375"/>
        <source>Picture code</source>
        <translation>图形验证码</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="380"/>
        <source>Characters in the picture</source>
        <translation>图片中的字符</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="382"/>
        <source>C&amp;haracters:</source>
        <translation>字符(&amp;H)：</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="387"/>
        <source>A&amp;nother picture</source>
        <translation>换一张(&amp;N)</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="406"/>
        <source>Drag the piece into the gap with the mouse, or move it with the arrow keys.</source>
        <translation>用鼠标把拼图块拖到缺口处，或用方向键移动。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="412"/>
        <source>Slide puzzle</source>
        <translation>滑动拼图</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="418"/>
        <source>Piece at %1 px</source>
        <translation>拼图块位于 %1 像素</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="425"/>
        <source>Use a &amp;picture code</source>
        <translation>改用图形验证码(&amp;P)</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="446"/>
        <source>Message</source>
        <translation>提示信息</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="455"/>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="540"/>
        <source>Enter your account first.</source>
        <translation>请先输入账号。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="551"/>
        <source>Enter your password.</source>
        <translation>请输入密码。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="559"/>
        <location filename="../src/accountlogindialog.cpp" line="588"/>
        <location filename="../src/accountlogindialog.cpp" line="676"/>
        <location filename="../src/accountlogindialog.cpp" line="691"/>
        <source>Logging in…</source>
        <translation>正在登录…</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="570"/>
        <location filename="../src/accountlogindialog.cpp" line="626"/>
        <source>Sending the code…</source>
        <translation>正在发送验证码…</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="580"/>
        <location filename="../src/accountlogindialog.cpp" line="633"/>
        <source>Enter the code from the SMS.</source>
        <translation>请输入短信中的验证码。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="600"/>
        <source>Sending the request to the phone…</source>
        <translation>正在向手机发送请求…</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="613"/>
        <source>Making a QR code…</source>
        <translation>正在生成二维码…</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="638"/>
        <source>Send a code first.</source>
        <translation>请先获取验证码。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="648"/>
        <source>Checking the code…</source>
        <translation>正在校验验证码…</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="661"/>
        <source>Fetching a picture…</source>
        <translation>正在获取图片…</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="707"/>
        <source>Logged in as %1.</source>
        <translation>已登录：%1。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="742"/>
        <source>No QR code: refresh to try again.</source>
        <translation>未能获取二维码，请刷新重试。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="761"/>
        <source>Waiting for the other device…</source>
        <translation>正在等待另一台设备授权…</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="772"/>
        <source>Login protection is on for this account: enter the code sent by SMS to the phone of %1.</source>
        <translation>该账号已开启登录保护：请输入发送到 %1 的短信验证码。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="803"/>
        <source>Confirm the request on your phone.</source>
        <translation>请在手机上确认该请求。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="822"/>
        <source>Scan the code with the phone application.</source>
        <translation>请用手机客户端扫描二维码。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="828"/>
        <location filename="../src/accountlogindialog.cpp" line="829"/>
        <source>Scanned — confirm on your phone.</source>
        <translation>已扫描，请在手机上确认。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="836"/>
        <source>The QR code has expired. Refresh it for a new one.</source>
        <translation>二维码已过期，请刷新获取新的二维码。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="846"/>
        <source>Scanned — confirm on your phone (%1 s left).</source>
        <translation>已扫描，请在手机上确认（剩余 %1 秒）。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="847"/>
        <source>Scan the code with the phone application. It expires in %1 s.</source>
        <translation>请用手机客户端扫描二维码，%1 秒后失效。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="854"/>
        <source>Confirm the request on your phone: %1 s left.</source>
        <translation>请在手机上确认该请求：剩余 %1 秒。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="858"/>
        <source>Waiting for the other device: %1 s left.</source>
        <translation>正在等待另一台设备授权：剩余 %1 秒。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="873"/>
        <source>A code was sent by SMS to %1.</source>
        <translation>验证码已通过短信发送至 %1。</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="440"/>
        <location filename="../src/accountlogindialog.cpp" line="883"/>
        <source>Resend in %1 s</source>
        <translation>%1 秒后重新获取</translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="884"/>
        <source>Re&amp;send code</source>
        <translation>重新获取(&amp;S)</translation>
    </message>
    <message>
        <location filename="../src/logindialoghook.cpp" line="49"/>
        <source>Logged in, but the account could not be stored.</source>
        <translation>已登录，但无法保存该账号。</translation>
    </message>
</context>
</TS>
