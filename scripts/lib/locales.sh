# shellcheck shell=bash
# Sourced by setup.sh: the locales the Wine tests start programs in, one for
# each ANSI code page (harness/machine.py). Wine takes its code page from the
# locale's name, and reads names from the audio server and writes to a
# terminal through the locale's character set, which must be installed.
locale_gen=/etc/locale.gen

# installed_name LOCALE: the name `locale -a` gives it once installed, the
# character set's lower-cased, without its punctuation (en_US.utf8).
installed_name() {
  local charset=${1#*.}
  charset=${charset,,}
  printf '%s.%s\n' "${1%%.*}" "${charset//[^a-z0-9]/}"
}

# install_locales LOCALE...: offers each in $locale_gen, and runs locale-gen
# only where one of them is not installed. locale-gen writes the whole locale
# archive anew, which running programs read: a listing that started while it
# did wrote its names as under a locale that is missing.
install_locales() {
  local locale line installed missing=0
  installed=$(locale -a)
  for locale in "$@"; do
    line="$locale ${locale#*.}"
    grep -Fqx "$line" "$locale_gen" || sed -i -E "s/^# *(${line//./\\.})\$/\1/" "$locale_gen"
    grep -Fqx "$line" "$locale_gen" || { echo "setup.sh: $locale_gen offers no $locale" >&2; return 1; }
    grep -Fqx "$(installed_name "$locale")" <<<"$installed" || missing=1
  done
  [ "$missing" = 0 ] || locale-gen
}
