<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AccountLoginDialog</name>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="179"/>
        <source>Sign in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="184"/>
        <source>Sign in to your cloud storage</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="193"/>
        <source>Way of logging in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="196"/>
        <location filename="../src/accountlogindialog.cpp" line="219"/>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="197"/>
        <location filename="../src/accountlogindialog.cpp" line="235"/>
        <source>SMS code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="198"/>
        <source>SIM</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="199"/>
        <source>QR code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="206"/>
        <source>Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="207"/>
        <source>Mobile number or account name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="209"/>
        <source>&amp;Account:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="221"/>
        <source>&amp;Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="223"/>
        <source>&amp;Remember password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="226"/>
        <location filename="../src/accountlogindialog.cpp" line="245"/>
        <location filename="../src/accountlogindialog.cpp" line="370"/>
        <source>&amp;Log in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="236"/>
        <source>Code from the SMS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="237"/>
        <location filename="../src/accountlogindialog.cpp" line="331"/>
        <source>&amp;Code:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="241"/>
        <location filename="../src/accountlogindialog.cpp" line="335"/>
        <source>&amp;Send code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="253"/>
        <source>A confirmation request goes to the SIM card of this number: confirm it on the phone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="259"/>
        <source>Time left to confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="262"/>
        <source>%v s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="269"/>
        <source>Send &amp;request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="270"/>
        <source>Stop &amp;waiting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="280"/>
        <source>Stopped waiting for the phone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="290"/>
        <source>Login QR code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="292"/>
        <source>Scan it with the phone application to log in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="298"/>
        <source>&amp;Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="307"/>
        <source>This computer is not trusted yet. Scan the code with the phone application on a device you already use, and allow this one there.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="313"/>
        <source>Device authorization QR code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="319"/>
        <location filename="../src/accountlogindialog.cpp" line="341"/>
        <location filename="../src/accountlogindialog.cpp" line="371"/>
        <location filename="../src/accountlogindialog.cpp" line="401"/>
        <source>&amp;Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="330"/>
        <source>Protection SMS code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="340"/>
        <location filename="../src/accountlogindialog.cpp" line="399"/>
        <source>&amp;Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="352"/>
        <location filename="../src/accountlogindialog.cpp" line="627"/>
        <source>Type the characters in the picture.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="355"/>
        <source>Picture code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="360"/>
        <source>Characters in the picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="361"/>
        <source>C&amp;haracters:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="365"/>
        <source>A&amp;nother picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="382"/>
        <source>Drag the piece into the gap with the mouse, or move it with the arrow keys.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="388"/>
        <source>Slide puzzle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="394"/>
        <source>Piece at %1 px</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="400"/>
        <source>Use a &amp;picture code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="414"/>
        <source>Message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="424"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="499"/>
        <source>Enter your account first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="510"/>
        <source>Enter your password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="518"/>
        <location filename="../src/accountlogindialog.cpp" line="547"/>
        <location filename="../src/accountlogindialog.cpp" line="635"/>
        <location filename="../src/accountlogindialog.cpp" line="650"/>
        <source>Logging in…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="529"/>
        <location filename="../src/accountlogindialog.cpp" line="585"/>
        <source>Sending the code…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="539"/>
        <location filename="../src/accountlogindialog.cpp" line="592"/>
        <source>Enter the code from the SMS.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="559"/>
        <source>Sending the request to the phone…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="572"/>
        <source>Making a QR code…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="597"/>
        <source>Send a code first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="607"/>
        <source>Checking the code…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="620"/>
        <source>Fetching a picture…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="666"/>
        <source>Logged in as %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="701"/>
        <source>No QR code: refresh to try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="720"/>
        <source>Waiting for the other device…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="731"/>
        <source>Login protection is on for this account: enter the code sent by SMS to the phone of %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="762"/>
        <source>Confirm the request on your phone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="773"/>
        <source>Scan the code with the phone application.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="779"/>
        <location filename="../src/accountlogindialog.cpp" line="780"/>
        <source>Scanned — confirm on your phone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="787"/>
        <source>The QR code has expired. Refresh it for a new one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="797"/>
        <source>Scanned — confirm on your phone (%1 s left).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="798"/>
        <source>Scan the code with the phone application. It expires in %1 s.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="805"/>
        <source>Confirm the request on your phone: %1 s left.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="809"/>
        <source>Waiting for the other device: %1 s left.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="824"/>
        <source>A code was sent by SMS to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="834"/>
        <source>Resend in %1 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/accountlogindialog.cpp" line="835"/>
        <source>Re&amp;send code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/logindialoghook.cpp" line="49"/>
        <source>Logged in, but the account could not be stored.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
