#!/usr/bin/env python3
"""Writes the demo mailbox's sample messages to demo/mail/*.eml.

Each message is built as bytes so every charset is exactly what a real mailer
sends: B-encoded words in UTF-8, ISO-2022-JP (with the NEC row-13 "①" and the
Microsoft "～" that Windows mailers put there), Shift_JIS and EUC-JP, bodies in
the matching charset. Files end their lines with CR LF, the form a saved .eml
has, so a message saved by the program can be compared byte for byte.

Run it again after changing a message: python3 demo/make_mail.py
"""
import base64
import pathlib

OUT = pathlib.Path(__file__).resolve().parent / "mail"


def sjis_pair_to_jis(b1, b2):
    """One Shift_JIS double-byte character as its two JIS X 0208 bytes."""
    row = (b1 - (0xC1 if b1 >= 0xE0 else 0x81)) * 2
    if b2 >= 0x9F:
        return 0x21 + row + 1, 0x21 + b2 - 0x9F
    return 0x21 + row, 0x21 + b2 - 0x40 - (1 if b2 >= 0x80 else 0)


def iso2022jp(text):
    """ISO-2022-JP bytes of TEXT, through CP932 so that the NEC and Microsoft
    characters (①, ～) get the codes Windows mailers give them."""
    out, in_kanji = bytearray(), False
    for ch in text:
        sjis = ch.encode("cp932")
        if len(sjis) == 1:
            if in_kanji:
                out += b"\x1b(B"
                in_kanji = False
            out += sjis
            continue
        if not in_kanji:
            out += b"\x1b$B"
            in_kanji = True
        out += bytes(sjis_pair_to_jis(sjis[0], sjis[1]))
    if in_kanji:
        out += b"\x1b(B"
    return bytes(out)


CHARSETS = {
    "UTF-8": lambda s: s.encode("utf-8"),
    "ISO-2022-JP": iso2022jp,
    "Shift_JIS": lambda s: s.encode("cp932"),
    "EUC-JP": lambda s: s.encode("euc_jp"),
}


def word(charset, text):
    """One MIME B encoded word."""
    data = base64.b64encode(CHARSETS[charset](text)).decode("ascii")
    return f"=?{charset}?B?{data}?=".encode("ascii")


def message(headers, body, charset="UTF-8", encoding="8bit"):
    """HEADERS is a list of (name, bytes); BODY text in CHARSET."""
    lines = [name.encode("ascii") + b": " + value for name, value in headers]
    lines += [b"MIME-Version: 1.0",
              b"Content-Type: text/plain; charset=" + charset.encode("ascii"),
              b"Content-Transfer-Encoding: " + encoding.encode("ascii"), b""]
    lines += [CHARSETS[charset](line) for line in body.split("\n")]
    return b"\r\n".join(lines) + b"\r\n"


def a(text):
    return text.encode("ascii")


MESSAGES = {
    "01-utf8-hiking.eml": message([
        ("Return-Path", a("<yamada.taro@example.jp>")),
        ("From", word("UTF-8", "山田 太郎") + a(" <yamada.taro@example.jp>")),
        ("To", a("demo@localhost")),
        ("Subject", word("UTF-8", "週末のハイキング計画（高尾山）")),
        ("Date", a("Mon, 3 Mar 2025 09:15:42 +0900")),
        ("Message-ID", a("<20250303091542.1a2b@example.jp>")),
    ], "皆さん\n\n今週の土曜日、高尾山に登りませんか。\n"
       "集合は京王線の高尾山口駅に朝9時です。\n"
       "雨天の場合は翌週に延期します。\n\n山田"),

    "02-iso2022jp-seminar.eml": message([
        ("From", word("ISO-2022-JP", "株式会社サンプル 総務部") +
         a(" <soumu@sample.co.jp>")),
        ("To", a("demo@localhost")),
        ("Subject", word("ISO-2022-JP", "【ご案内】説明会①の日程～4月開催～")),
        ("Date", a("Tue, 4 Mar 2025 14:02:10 +0900")),
        ("Message-ID", a("<seminar-0304@sample.co.jp>")),
    ], "関係者各位\n\n下記のとおり説明会①を開催いたします。\n"
       "日時：4月10日（木）13時～15時\n場所：本社3階 会議室A\n\n"
       "ご出席の可否を3月20日までにご返信ください。\n\n総務部 佐藤",
       charset="ISO-2022-JP", encoding="7bit"),

    "03-shiftjis-invoice.eml": message([
        ("From", word("Shift_JIS", "経理部 鈴木") + a(" <suzuki@keiri.example.com>")),
        ("To", a("demo@localhost")),
        ("Subject", word("Shift_JIS", "請求書送付のお願い（3月分）")),
        ("Date", a("Wed, 5 Mar 2025 10:30:00 +0900")),
        ("Message-ID", a("<invoice-202503@keiri.example.com>")),
    ], "お世話になっております。経理部の鈴木です。\n\n"
       "3月分の請求書を今月25日までにお送りください。\n"
       "表計算の様式は前回と同じもので構いません。\n\nよろしくお願いいたします。",
       charset="Shift_JIS"),

    "04-eucjp-maintenance.eml": message([
        ("From", word("EUC-JP", "システム管理者") + a(" <admin@server.example.net>")),
        ("To", a("demo@localhost")),
        ("Subject", word("EUC-JP", "サーバー保守作業のお知らせ")),
        ("Date", a("Thu, 6 Mar 2025 18:45:05 +0900")),
        ("Message-ID", a("<maint-0306@server.example.net>")),
    ], "利用者の皆様\n\n3月8日（土）22時から翌2時まで、"
       "メールサーバーの保守作業を行います。\n"
       "作業中はメールの送受信ができません。\n\nシステム管理者",
       charset="EUC-JP"),

    "05-folded-subject.eml": message([
        ("From", word("UTF-8", "田中 花子") + a(" <hanako.tanaka@example.org>")),
        ("To", a("demo@localhost")),
        ("Subject", word("ISO-2022-JP", "【重要】年度末の業務引き継ぎと") + b"\r\n " +
         word("ISO-2022-JP", "新しい担当者の紹介について")),
        ("Date", a("Fri, 7 Mar 2025 08:05:33 +0900")),
        ("Message-ID", a("<handover-0307@example.org>")),
    ], "お疲れさまです。田中です。\n\n"
       "年度末の引き継ぎについて、来週月曜日に打ち合わせをお願いします。\n"
       "新しい担当者の高橋さんも同席します。\n\n田中",
       charset="ISO-2022-JP", encoding="7bit"),

    "06-ascii-build.eml": message([
        ("From", a("Build Robot <ci@build.example.com>")),
        ("To", a("demo@localhost")),
        ("Subject", a("Nightly build #1234 passed")),
        ("Date", a("Sat, 8 Mar 2025 03:00:12 +0000")),
        ("Message-ID", a("<build-1234@build.example.com>")),
    ], "Nightly build #1234 finished successfully.\n\n"
       "  Tests run: 842, failures: 0\n  Duration: 12 min 31 s\n\n-- \nBuild Robot",
       charset="UTF-8", encoding="7bit"),

    "07-dot-lines.eml": message([
        ("From", word("UTF-8", "開発チーム") + a(" <dev@example.jp>")),
        ("To", a("demo@localhost")),
        ("Subject", word("UTF-8", "設定ファイルの一覧") + a(" (.gitignore)")),
        ("Date", a("Sun, 9 Mar 2025 21:12:00 +0900")),
        ("Message-ID", a("<dotfiles-0309@example.jp>")),
    ], "リポジトリに追加した設定ファイルです。\n\n"
       ".gitignore\n.editorconfig\n.\n..\n"
       "最後の二行はカレントと親ディレクトリです。",
       charset="UTF-8"),

    "08-no-date.eml": message([
        ("From", word("UTF-8", "佐々木 健") + a(" <ken.sasaki@example.com>")),
        ("To", a("demo@localhost")),
        ("Subject", a("Re: ") + word("UTF-8", "忘年会の会場") + a(" (2)")),
        ("Message-ID", a("<bonenkai-re2@example.com>")),
    ], "会場は駅前の居酒屋に決まりました。\n予約は19時から2時間です。\n\n佐々木"),
}


def main():
    OUT.mkdir(exist_ok=True)
    for name, data in MESSAGES.items():
        (OUT / name).write_bytes(data)
    print(f"wrote {len(MESSAGES)} messages to {OUT}")


if __name__ == "__main__":
    main()
