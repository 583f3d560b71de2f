#!/bin/sh
# Regenerates the encoded copies of the two UTF-8 sources. The copies are committed; run this
# only after changing a source.
set -eu
cd "$(dirname "$0")"
iconv -f UTF-8 -t GBK bilingual.srt > bilingual_gbk.srt
iconv -f UTF-8 -t BIG5 bilingual_trad.srt > bilingual_big5.srt
{ printf '\357\273\277'; cat bilingual.srt; } > bilingual_utf8_bom.srt
{ printf '\377\376'; iconv -f UTF-8 -t UTF-16LE bilingual.srt; } > bilingual_utf16le_bom.srt
{ printf '\376\377'; iconv -f UTF-8 -t UTF-16BE bilingual.srt; } > bilingual_utf16be_bom.srt
iconv -f UTF-8 -t UTF-16LE bilingual.srt > bilingual_utf16le.srt
