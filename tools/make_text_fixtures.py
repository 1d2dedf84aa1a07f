#!/usr/bin/python3
"""Writes the small legacy-encoded CSV fixtures of tests/test_text.cpp.

Each sample is written twice under tests/data/text/: encoded (<name>.csv) and
as UTF-8 (<name>.utf8), so the test compares our decoding with Python's own
codecs. Run with Debian's /usr/bin/python3 from the repository root.
"""
import pathlib

SAMPLES = {
    # Japanese whose double-byte characters all read as gb18030 too (a tie in
    # the best guess), told apart by their lead bytes.
    "ja_tie.shift_jis": ("shift_jis", "名前,年齢,住所\n山田太郎,三十,東京都新宿区\n佐藤花子,二十五,大阪府大阪市\n"),
    # Odd runs of halfwidth katakana before a comma break gb18030 pairs.
    "ja_halfwidth.shift_jis": ("shift_jis", "品名,種別,数量\nりんご,ﾃｽﾄ,3\nみかん,ｱ,12\n"),
    "ko_common.euc_kr": ("euc_kr", "이름,나이,주소,전화\n김민수,서른,서울 중구,없음\n이지은,스물,부산 해운대구,있음\n"),
    # Five syllables: too few for the Korean check.
    "ko_five.euc_kr": ("euc_kr", "id,이름,나\n1,서울\n"),
    "zh_simplified.gb18030": ("gb18030", "城市,人口\n北京,两千一百万\n上海,两千四百万\n深圳,一千七百万\n"),
    # Full-width punctuation reads as private use in gb18030.
    "zh_traditional.big5": ("big5", "城市,說明\n臺北,首都，人口眾多。\n高雄,港口城市，位於南部。\n"),
    # Spreadsheet exports of Western Europe and the Americas.
    "de_short.windows_1252": ("cp1252", "Müller;Köln\n"),
    "de.windows_1252": ("cp1252", "Name;Ort;Straße\nMüller;Köln;Hauptstraße 5\nSchäfer;München;Größenweg 12\n"
                       "Jürgen Weiß;Düsseldorf;Äußerer Ring 3\n"),
    "fr.windows_1252": ("cp1252", "nom,ville,remarque\nLefèvre,Besançon,« très bien »\nCôté,Orléans,déjà payé – merci\n"
                       "François,Nîmes,où est l’été ?\n"),
    "es_short.windows_1252": ("cp1252", "Núñez,Logroño\n"),
    "es.windows_1252": ("cp1252", "Nombre,Ciudad,Nota\nNúñez,Logroño,¿Qué tal?\nPeña,Cádiz,¡Olé!\n"
                       "María José,Málaga,nº 3\n"),
    "pt.windows_1252": ("cp1252", "nome;cidade;preço\nJoão;São Paulo;€ 12,50\nConceição;Maceió;€ 7,00\n"),
    "da_short.windows_1252": ("cp1252", "Søren,København\n"),
    "no.windows_1252": ("cp1252", "navn,by\nSøren,København\nÆrø,Århus\nBjørn,Tromsø\n"),
    "sv.windows_1252": ("cp1252", "namn;stad\nÅsa;Göteborg\nÖrjan;Västerås\n"),
    "it.windows_1252": ("cp1252", "nome,città,nota\nNiccolò,Forlì,“perché no”\nGiosuè,Cantù,così così\n"),
    "is.windows_1252": ("cp1252", "nafn,staður\nÞórður,Reykjavík\nGuðrún,Akureyri\n"),
    # Japanese: kana with kanji, katakana-heavy, prose.
    "ja_names.shift_jis": ("shift_jis", "名前,ふりがな,メモ\n田中,たなか,よろしくお願いします\n鈴木,すずき,明日は休みです\n"),
    "ja_katakana.shift_jis": ("shift_jis", "商品名,カテゴリ\nコーヒー,ドリンク\nチョコレート,スイーツ\nサンドイッチ,フード\n"),
    "ja_prose.shift_jis": ("shift_jis", "今日はとても良い天気ですね。散歩に行きましょう。\n東京タワーの高さは三百三十三メートルです。\n"),
    # Kanji without kana, or with a few, or with half-width katakana readings.
    "ja_kanji_header.shift_jis": ("shift_jis", "名前,住所\n"),
    "ja_kanji_names.shift_jis": ("shift_jis", "氏名,住所,電話\n山田太郎,東京都新宿区西新宿2-8-1,03-5321-1111\n"
                                 "鈴木一郎,大阪府大阪市北区中之島1-3-20,06-6208-8181\n"
                                 "高橋美咲,北海道札幌市中央区北1条西2丁目,011-211-2111\n"),
    "ja_kanji_few_kana.shift_jis": ("shift_jis", "顧客名,住所,備考\n田中商事株式会社,愛知県名古屋市中区三の丸3-1-1,特になし\n"
                                    "佐々木健太,福岡県福岡市博多区東公園7-7,至急連絡\n"),
    "ja_halfwidth_reading.shift_jis": ("shift_jis", "氏名,ﾌﾘｶﾞﾅ,住所\n山田太郎,ﾔﾏﾀﾞ ﾀﾛｳ,東京都千代田区丸の内1-1\n"
                                       "伊藤花子,ｲﾄｳ ﾊﾅｺ,京都府京都市下京区\n"),
    "ja_halfwidth_bracketed.shift_jis": ("shift_jis", "山田太郎（ﾔﾏﾀﾞ ﾀﾛｳ）,東京都\n伊藤花子（ｲﾄｳ ﾊﾅｺ）,京都府\n"),
    # Traditional Chinese in GBK: extension characters lead with 0x81 to 0xA0,
    # but the GB2312 ones beside them read as half-width katakana glued to them.
    "zh_traditional_gbk.gb18030": ("gb18030", "張學良,南巴士\n"),
    # Chinese and Korean that must keep what the best guess gives them.
    "zh_names.gb18030": ("gb18030", "姓名,城市,备注\n张伟,北京,工程师\n王芳,上海,教师\n李娜,广州,医生\n"),
    "zh_prose.gb18030": ("gb18030", "我们今天去公园散步，天气很好。\n中华人民共和国成立于一九四九年。\n"),
    "zh_short.gb18030": ("gb18030", "价格,数量\n"),
    "zh_names.big5": ("big5", "姓名,城市\n陳大文,香港\n林美玲,臺中\n"),
    "zh_prose.big5": ("big5", "今天天氣很好，我們去公園散步。\n"),
    "ko_meeting.euc_kr": ("euc_kr", "제목,내용\n회의,내일 오전 열시\n보고서,금요일까지 제출\n"),
    "ko_four.euc_kr": ("euc_kr", "이름\n홍길동\n"),
    # UTF-16 without a mark and too few zero bytes for the zero-byte test.
    "zh_utf16le.utf_16_le": ("utf-16-le", "中华人民共和国成立于一九四九年"),
    "ja_utf16be.utf_16_be": ("utf-16-be", "今日はとても良い天気ですね"),
}


def main():
    out = pathlib.Path("tests/data/text")
    out.mkdir(parents=True, exist_ok=True)
    for name, (codec, text) in SAMPLES.items():
        (out / f"{name}.csv").write_bytes(text.encode(codec))
        (out / f"{name}.utf8").write_bytes(text.encode("utf-8"))


if __name__ == "__main__":
    main()
