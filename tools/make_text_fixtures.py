#!/usr/bin/python3
"""Writes the small legacy-encoded CSV fixtures of tests/test_text.cpp.

Each sample is written twice under tests/data/text/: encoded (<name>.csv) and
as UTF-8 (<name>.utf8), so the test compares our decoding with Python's own
codecs. Run with Debian's /usr/bin/python3 from the repository root.
"""
import pathlib

SAMPLES = {
    # Japanese whose double-byte characters all read as gb18030 too (a tie).
    "ja_tie.shift_jis": ("shift_jis", "名前,年齢,住所\n山田太郎,三十,東京都新宿区\n佐藤花子,二十五,大阪府大阪市\n"),
    # Odd runs of halfwidth katakana before a comma break gb18030 pairs.
    "ja_halfwidth.shift_jis": ("shift_jis", "品名,種別,数量\nりんご,ﾃｽﾄ,3\nみかん,ｱ,12\n"),
    "ko_common.euc_kr": ("euc_kr", "이름,나이,주소,전화\n김민수,서른,서울 중구,없음\n이지은,스물,부산 해운대구,있음\n"),
    # Five syllables: too few for the Korean check.
    "ko_five.euc_kr": ("euc_kr", "id,이름,나\n1,서울\n"),
    "zh_simplified.gb18030": ("gb18030", "城市,人口\n北京,两千一百万\n上海,两千四百万\n深圳,一千七百万\n"),
    # Full-width punctuation reads as private use in gb18030.
    "zh_traditional.big5": ("big5", "城市,說明\n臺北,首都，人口眾多。\n高雄,港口城市，位於南部。\n"),
}


def main():
    out = pathlib.Path("tests/data/text")
    out.mkdir(parents=True, exist_ok=True)
    for name, (codec, text) in SAMPLES.items():
        (out / f"{name}.csv").write_bytes(text.encode(codec))
        (out / f"{name}.utf8").write_bytes(text.encode("utf-8"))


if __name__ == "__main__":
    main()
