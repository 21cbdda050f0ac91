#!/usr/bin/env bash
# Builds Marrowind's release programs (build-release/bin, clang 16, the release preset):
# Tidewright, TidewrightNetworkExtension, quayline-mcp, and the stand-in tools and windows they run.
#
#   ./build.sh              build them
#   ./build.sh --install    build them, then install them as Marrowind.app in the Applications
#                           folder: "/Applications", or $TDW_APPLICATIONS_DIR when set. Tidewright
#                           activates its network extension only when it runs from there.
#
# The installed Tidewright is <Applications>/Marrowind.app/Contents/MacOS/Tidewright, with its
# tools beside it. Installing again replaces the copy (quit a running Tidewright first).
set -euo pipefail
cd "$(dirname "$0")"

install=false
case "${1:-}" in
  "") ;;
  --install) install=true ;;
  *) echo "usage: ./build.sh [--install]" >&2; exit 2 ;;
esac

programs=(Tidewright TidewrightNetworkExtension quayline-mcp netsetup system-settings
          xcrun ditto xcode-select open simulator-window)
scripts/install-deps
cmake --preset release >/dev/null
cmake --build --preset release --target "${programs[@]}"
$install || exit 0

applications="${TDW_APPLICATIONS_DIR:-/Applications}"
bundle="$applications/Marrowind.app"
sudo=""
if ! mkdir -p "$applications" 2>/dev/null || [ ! -w "$applications" ]; then
  sudo="sudo"
fi
staging="$applications/.Marrowind.app.new"
$sudo rm -rf "$staging"
$sudo mkdir -p "$staging/Contents/MacOS"
for program in "${programs[@]}"; do
  $sudo cp -p "build-release/bin/$program" "$staging/Contents/MacOS/"
done
$sudo cp -pR build-release/bin/DeviceKit "$staging/Contents/MacOS/"
$sudo tee "$staging/Contents/Info.plist" >/dev/null <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key><string>Tidewright</string>
  <key>CFBundleIdentifier</key><string>com.corvantel.RezororeruZaz</string>
  <key>CFBundleName</key><string>Marrowind</string>
</dict>
</plist>
PLIST
$sudo rm -rf "$bundle"
$sudo mv "$staging" "$bundle"
echo "Installed $bundle"
echo "Run it with: $bundle/Contents/MacOS/Tidewright"
