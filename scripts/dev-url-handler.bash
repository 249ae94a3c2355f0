# Sourced by run-dev: while a build from the source tree runs, veloran: links
# (the sign-in's callback) start that build. A handler in the person's own
# data folder, made the default for the scheme with xdg-mime when there is
# one; at exit both go and the default from before comes back. A handler file
# of the same name that run-dev did not write is left alone, and so is a
# default the person changed meanwhile.

dev_handler_mime=x-scheme-handler/veloran
dev_handler_id=dev.veloran.cockpit-dev.desktop
dev_handler_file=
dev_handler_text=
dev_handler_made_default=
dev_handler_previous=
dev_handler_list_existed=

dev_handler_list() { echo "${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"; }

# The explicit default for the scheme in the person's mimeapps.list, or nothing.
dev_handler_explicit_default() {
  local list
  list=$(dev_handler_list)
  [ -f "$list" ] || return 0
  awk -v key="$dev_handler_mime=" '
    /^\[/ { section = $0; next }
    section == "[Default Applications]" && index($0, key) == 1 { print substr($0, length(key) + 1); exit }
  ' "$list"
}

# The program as one Exec argument: bare when it needs no quoting, else quoted
# as desktop entries quote (and with the escapes a string value needs).
dev_handler_exec_arg() {
  local path=$1
  if [[ $path =~ ^[A-Za-z0-9/._+,:@=-]+$ ]]; then
    printf '%s' "$path"
    return
  fi
  path=${path//\\/\\\\}
  path=${path//\"/\\\"}
  path=${path//\`/\\\`}
  path=${path//\$/\\\$}
  path="\"$path\""
  printf '%s' "${path//\\/\\\\}"
}

# Registers `program` as the handler and makes it the default.
register_dev_url_handler() {
  local program=$1
  local applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  # A line break cannot be in an Exec line; a "%" would have to be written
  # "%%", which GIO then takes for part of the program's name.
  if [[ $program == *$'\n'* || $program == *%* ]]; then
    echo "run-dev: the build's path holds a line break or a %; veloran: links will not reach it" >&2
    return 0
  fi
  mkdir -p "$applications"
  local file="$applications/$dev_handler_id"
  local text
  text=$(printf '%s\n' \
    '[Desktop Entry]' \
    'Type=Application' \
    'Name=Veloran cockpit (source build)' \
    "Exec=$(dev_handler_exec_arg "$program") %u" \
    "MimeType=$dev_handler_mime;" \
    'NoDisplay=true' \
    'Terminal=false')
  # Written only when nothing has the name (noclobber opens it with O_EXCL).
  if [ -e "$file" ] || [ -L "$file" ] || ! (set -o noclobber; printf '%s\n' "$text" > "$file") 2>/dev/null; then
    echo "run-dev: $file exists and was not written by this run; veloran: links keep going where it says" >&2
    return 0
  fi
  dev_handler_file=$file
  dev_handler_text=$text
  if command -v xdg-mime >/dev/null; then
    [ -f "$(dev_handler_list)" ] && dev_handler_list_existed=1
    dev_handler_previous=$(dev_handler_explicit_default)
    if xdg-mime default "$dev_handler_id" "$dev_handler_mime"; then
      dev_handler_made_default=1
    fi
  fi
}

# Takes back what register_dev_url_handler added. Safe to call more than once.
unregister_dev_url_handler() {
  if [ -n "$dev_handler_made_default" ] && [ "$(dev_handler_explicit_default)" = "$dev_handler_id" ]; then
    if [ -n "$dev_handler_previous" ]; then
      xdg-mime default "$dev_handler_previous" "$dev_handler_mime" || true
    else
      local list
      list=$(dev_handler_list)
      awk -v line="$dev_handler_mime=$dev_handler_id" '
        /^\[/ { section = $0 }
        !(section == "[Default Applications]" && $0 == line)
      ' "$list" > "$list.run-dev" && mv "$list.run-dev" "$list"
      # A list that xdg-mime made for this run alone, and that holds nothing else now.
      if [ -z "$dev_handler_list_existed" ] && ! grep -qv -e '^\[Default Applications\]$' -e '^[[:space:]]*$' "$list"; then
        rm -f "$list"
      fi
    fi
  fi
  dev_handler_made_default=
  if [ -n "$dev_handler_file" ] && [ -f "$dev_handler_file" ] && [ "$(cat "$dev_handler_file")" = "$dev_handler_text" ]; then
    rm -f "$dev_handler_file"
  fi
  dev_handler_file=
}
