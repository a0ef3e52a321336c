<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>Another login of this account is in progress</source>
        <translation>该账号的另一次登录正在进行中</translation>
    </message>
    <message>
        <source>Another operation of this login is running, try again when it ends</source>
        <translation>本次登录的另一项操作正在进行，请在其结束后重试</translation>
    </message>
    <message>
        <source>login failed: network response body is null</source>
        <translation>登录失败：网络响应内容为空</translation>
    </message>
    <message>
        <source>decryption failed</source>
        <translation>解密失败</translation>
    </message>
    <message>
        <source>failed to parse network data</source>
        <translation>解析网络数据失败</translation>
    </message>
    <message>
        <source>Untrusted device, failed to obtain authorization QR code, unable to authorize the device</source>
        <translation>设备不受信任，获取授权二维码失败，无法授权该设备</translation>
    </message>
    <message>
        <source>The device is not trusted and the authorization serial number is empty, unable to authorize the device</source>
        <translation>设备不受信任且授权流水号为空，无法授权该设备</translation>
    </message>
    <message>
        <source>Account login security protection Authentication ID is empty</source>
        <translation>账号登录安全保护的认证ID为空</translation>
    </message>
    <message>
        <source>Failed to get SMS verification code</source>
        <translation>获取短信验证码失败</translation>
    </message>
    <message>
        <source>the master device is not yet authorized</source>
        <translation>主设备尚未授权</translation>
    </message>
    <message>
        <source>the master device refuses to authorize the device</source>
        <translation>主设备拒绝授权该设备</translation>
    </message>
    <message>
        <source>Incomplete token or Account information obtained after logging in</source>
        <translation>登录后获取的令牌或账号信息不完整</translation>
    </message>
    <message>
        <source>Failed to add account</source>
        <translation>添加账号失败</translation>
    </message>
    <message>
        <source>Failed to pull graphic captcha</source>
        <translation>获取图形验证码失败</translation>
    </message>
    <message>
        <source>Refresh token fails</source>
        <translation>刷新令牌失败</translation>
    </message>
    <message>
        <source>Need to verify and cloud graphics code</source>
        <translation>需要校验图形验证码</translation>
    </message>
    <message>
        <source>Timeout, QR code invalid</source>
        <translation>已超时，二维码失效</translation>
    </message>
    <message>
        <source>Sim authentication timeout</source>
        <translation>SIM认证超时</translation>
    </message>
    <message>
        <source>Sim login cancelled</source>
        <translation>SIM登录已取消</translation>
    </message>
    <message>
        <source>Account is wrong</source>
        <translation>请输入正确的手机号</translation>
    </message>
    <message>
        <source>account locked</source>
        <translation>账号已锁定</translation>
    </message>
    <message>
        <source>Account no longer exists or password is wrong</source>
        <translation>账号不存在或密码错误</translation>
    </message>
    <message>
        <source>password is wrong</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>The client version is not available</source>
        <translation>客户端版本不可用</translation>
    </message>
    <message>
        <source>Verification code invalid</source>
        <translation>验证码已失效</translation>
    </message>
    <message>
        <source>the verification code is incorrect</source>
        <translation>验证码不正确</translation>
    </message>
    <message>
        <source>The password is too simple, please reset it</source>
        <translation>密码过于简单，请重新设置</translation>
    </message>
    <message>
        <source>The captcha is incorrect</source>
        <translation>图形验证码不正确</translation>
    </message>
    <message>
        <source>Captcha timeout</source>
        <translation>验证码已超时</translation>
    </message>
    <message>
        <source>Repeat malicious login</source>
        <translation>重复恶意登录</translation>
    </message>
    <message>
        <source>User does not exist or user password error, invalid</source>
        <translation>用户不存在或用户密码错误</translation>
    </message>
    <message>
        <source>The user has not opened the cloud service</source>
        <translation>该用户尚未开通云服务</translation>
    </message>
    <message>
        <source>The user has no login pass</source>
        <translation>该用户没有登录通行证</translation>
    </message>
    <message>
        <source>The pass is not tied to a cell phone number</source>
        <translation>该通行证未绑定手机号码</translation>
    </message>
    <message>
        <source>The pass does not exist or password error</source>
        <translation>通行证不存在或密码错误</translation>
    </message>
    <message>
        <source>Graphical validation error</source>
        <translation>图形验证错误</translation>
    </message>
    <message>
        <source>Illegal user status</source>
        <translation>用户状态异常</translation>
    </message>
    <message>
        <source>Account blocked</source>
        <translation>账号已被封禁</translation>
    </message>
    <message>
        <source>SMS verification code sent frequently</source>
        <translation>短信验证码发送过于频繁</translation>
    </message>
    <message>
        <source>Server operation failed</source>
        <translation>服务器操作失败</translation>
    </message>
    <message>
        <source>Multiple logon failures require graphical verification code</source>
        <translation>多次登录失败，需要图形验证码</translation>
    </message>
    <message>
        <source>Multiple logon failures, Account was locked.</source>
        <translation>多次登录失败，账号已被锁定。</translation>
    </message>
    <message>
        <source>The number of times to get SMS verification code has reached the limit of the day</source>
        <translation>获取短信验证码的次数已达当日上限</translation>
    </message>
    <message>
        <source>Verification code has not been confirmed (ET registration, password reset process, upstream SMS has not yet arrived)</source>
        <translation>验证码尚未确认（注册或重置密码流程中，上行短信尚未到达）</translation>
    </message>
    <message>
        <source>Verification code error</source>
        <translation>验证码错误</translation>
    </message>
    <message>
        <source>Too many times of obtaining the verification code per unit time of the same account will be locked</source>
        <translation>同一账号单位时间内获取验证码次数过多，将被锁定</translation>
    </message>
    <message>
        <source>The threshold of SMS verification code is reached on the same account day</source>
        <translation>同一账号当日短信验证码已达上限</translation>
    </message>
    <message>
        <source>Too many times of obtaining captchas per unit time within the same IP will be locked</source>
        <translation>同一IP单位时间内获取验证码次数过多，将被锁定</translation>
    </message>
    <message>
        <source>The same account unit time request too many display graphic verification code</source>
        <translation>同一账号单位时间内请求过多，需显示图形验证码</translation>
    </message>
    <message>
        <source>Account locked</source>
        <translation>账号已被锁定</translation>
    </message>
    <message>
        <source>Too many time requests for the same IP unit</source>
        <translation>同一IP单位时间内请求次数过多</translation>
    </message>
    <message>
        <source>Because the verification code is correct, the password is wrong, and the login fails, the graphic verification code verification shall be obtained</source>
        <translation>验证码正确但密码错误导致登录失败，需获取图形验证码进行验证</translation>
    </message>
    <message>
        <source>Captcha fails to reach upper limit, captcha fails</source>
        <translation>验证码校验失败次数已达上限，验证失败</translation>
    </message>
    <message>
        <source>Require SIM authentication to log in</source>
        <translation>需要SIM认证才能登录</translation>
    </message>
    <message>
        <source>Untrusted devices, please authorize login</source>
        <translation>设备不受信任，请授权登录</translation>
    </message>
    <message>
        <source>Account login protection</source>
        <translation>账号登录保护</translation>
    </message>
    <message>
        <source>Login authentication is invalid, please login again or get verification code</source>
        <translation>登录认证已失效，请重新登录或获取验证码</translation>
    </message>
    <message>
        <source>Failed to request SIM authentication</source>
        <translation>请求SIM认证失败</translation>
    </message>
    <message>
        <source>Other regions login protection</source>
        <translation>异地登录保护</translation>
    </message>
    <message>
        <source>Account abnormality, please try again later</source>
        <translation>账号异常，请稍后再试</translation>
    </message>
    <message>
        <source>Not find qrcode info in cache</source>
        <translation>缓存中未找到二维码信息</translation>
    </message>
    <message>
        <source>Code scanning login is too frequent</source>
        <translation>扫码登录过于频繁</translation>
    </message>
    <message>
        <source>Need to change password</source>
        <translation>需要修改密码</translation>
    </message>
    <message>
        <source>The device has been scanned and logged in too many times, so it is added to the blacklist</source>
        <translation>该设备扫码登录次数过多，已被加入黑名单</translation>
    </message>
    <message>
        <source>This qrcode not auth</source>
        <translation>该二维码尚未授权</translation>
    </message>
    <message>
        <source>Code scanning login user refuses authorization</source>
        <translation>扫码登录用户拒绝授权</translation>
    </message>
    <message>
        <source>Verification of login interface Slide Puzzle verification code failed</source>
        <translation>登录界面滑块拼图验证码校验失败</translation>
    </message>
    <message>
        <source>The number of verification failures of the same sliding puzzle verification code in unit time exceeds the limit</source>
        <translation>同一滑块拼图验证码单位时间内校验失败次数超过上限</translation>
    </message>
    <message>
        <source>Slide Puzzle verification required</source>
        <translation>需要进行滑块拼图验证</translation>
    </message>
    <message>
        <source>Slider Puzzle verification code is invalid</source>
        <translation>滑块拼图验证码已失效</translation>
    </message>
    <message>
        <source>Internet of things card number users are not allowed to register with Kestrelvault</source>
        <translation>物联网卡号用户不允许注册Kestrelvault</translation>
    </message>
    <message>
        <source>Unknown Internet of things card number user</source>
        <translation>未知的物联网卡号用户</translation>
    </message>
    <message>
        <source>Query whether the IOT network card user timed out</source>
        <translation>查询是否为物联网卡用户超时</translation>
    </message>
    <message>
        <source>User real name authentication timeout</source>
        <translation>用户实名认证超时</translation>
    </message>
    <message>
        <source>User real name authentication failed</source>
        <translation>用户实名认证失败</translation>
    </message>
    <message>
        <source>user password not set</source>
        <translation>用户未设置密码</translation>
    </message>
    <message>
        <source>login successed</source>
        <translation>登录成功</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>Chinese (Simplified)</source>
        <translation>简体中文</translation>
    </message>
</context>
<context>
    <name>CloudError</name>
    <message>
        <source>The request succeeded.</source>
        <translation>请求成功。</translation>
    </message>
    <message>
        <source>The network client could not be started.</source>
        <translation>网络客户端无法启动。</translation>
    </message>
    <message>
        <source>The server answered with an error.</source>
        <translation>服务器返回了错误。</translation>
    </message>
    <message>
        <source>The server address is not valid.</source>
        <translation>服务器地址无效。</translation>
    </message>
    <message>
        <source>The request could not be built.</source>
        <translation>无法构造请求。</translation>
    </message>
    <message>
        <source>The server&apos;s reply was too large.</source>
        <translation>服务器的回复过大。</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>请求已取消。</translation>
    </message>
    <message>
        <source>The proxy server could not be found.</source>
        <translation>找不到代理服务器。</translation>
    </message>
    <message>
        <source>The server could not be found. Check your network connection.</source>
        <translation>找不到服务器。请检查网络连接。</translation>
    </message>
    <message>
        <source>Could not connect to the server. Check your network connection.</source>
        <translation>无法连接到服务器。请检查网络连接。</translation>
    </message>
    <message>
        <source>The network request timed out. Please try again.</source>
        <translation>网络请求超时。请重试。</translation>
    </message>
    <message>
        <source>A secure connection to the server failed.</source>
        <translation>与服务器建立安全连接失败。</translation>
    </message>
    <message>
        <source>The server&apos;s identity could not be verified; the connection was refused for your safety.</source>
        <translation>无法验证服务器的身份；为了你的安全，连接已被拒绝。</translation>
    </message>
    <message>
        <source>The connection to the server was interrupted. Please try again.</source>
        <translation>与服务器的连接中断。请重试。</translation>
    </message>
    <message>
        <source>Out of memory.</source>
        <translation>内存不足。</translation>
    </message>
    <message>
        <source>The server redirected the request too often.</source>
        <translation>服务器重定向请求的次数过多。</translation>
    </message>
    <message>
        <source>Network error (code %1).</source>
        <translation>网络错误（代码 %1）。</translation>
    </message>
</context>
</TS>
