#!/usr/bin/env bash
# workspace.sh -- a git tree of PAPPL 1.3.1 with this folder's patches as
# commits, to change the series in, and the series written back from it.
#
# Usage: workspace.sh init DIR     unpack the tarball into DIR, one commit per patch
#        workspace.sh export DIR   rewrite this folder's patches from DIR's commits
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${INKBAND_PAPPL_CACHE:-/var/cache/inkband/pappl}
tarball=$cache/pappl_1.3.1.orig.tar.gz
git=(git -c user.name=inkband -c user.email=inkband@localhost -c core.autocrlf=false)

case ${1:-} in
  init)
    dir=${2:?workspace: init needs a folder}
    [ -f "$tarball" ] || { echo "workspace: $tarball is missing: run scripts/install-deps.sh" >&2; exit 1; }
    [ ! -e "$dir" ] || { echo "workspace: $dir exists" >&2; exit 1; }
    mkdir -p "$dir"
    tar -xzf "$tarball" -C "$dir" --strip-components=1
    cd "$dir"
    "${git[@]}" init -q
    "${git[@]}" add -A
    "${git[@]}" commit -qm "PAPPL 1.3.1"
    "${git[@]}" tag upstream
    for patch in "$here"/[0-9][0-9][0-9][0-9]-*.patch; do
      [ -f "$patch" ] || continue
      "${git[@]}" apply --index "$patch"
      # Subject: the file name; body: the patch's header, up to its first diff.
      { basename "$patch" .patch; echo; sed '/^diff --git /,$d' "$patch"; } | "${git[@]}" commit -q -F -
    done
    echo "workspace: $dir, one commit per patch on top of the tag 'upstream'"
    ;;
  export)
    dir=${2:?workspace: export needs a folder}
    cd "$dir"
    rm -f "$here"/[0-9][0-9][0-9][0-9]-*.patch
    for commit in $("${git[@]}" rev-list --reverse upstream..HEAD); do
      name=$("${git[@]}" log -1 --format=%s "$commit")
      case $name in [0-9][0-9][0-9][0-9]-*) ;; *) echo "workspace: commit $commit: subject '$name' is no NNNN-name" >&2; exit 1 ;; esac
      # No index lines: a patch changes only when its own change does.
      { "${git[@]}" log -1 --format=%b "$commit" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; echo
        "${git[@]}" diff --no-color --no-renames "$commit~1" "$commit" | sed '/^index [0-9a-f]*\.\.[0-9a-f]*/d'
      } > "$here/$name.patch"
    done
    ls "$here"/*.patch
    ;;
  *)
    echo "usage: workspace.sh init DIR | export DIR" >&2
    exit 2
    ;;
esac
