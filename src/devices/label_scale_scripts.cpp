// The two upload scripts, stored whole and written out unchanged for every
// upload. Neither takes parameters: the address and the PLU data are files
// in the script's folder.
#include "devices/label_scale_scripts.hpp"

namespace vontrel::devices {

const std::string_view rls1000_script = R"ps1($ErrorActionPreference = 'Stop'
try {
  if ([IntPtr]::Size -ne 4) { throw 'RLS1000 requires a 32-bit uploader process.' }
  Set-Location -LiteralPath $PSScriptRoot
  [Environment]::CurrentDirectory = $PSScriptRoot
  Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class Rls1000Upload {
  [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
  public static extern bool SetDllDirectory(string path);
  [DllImport("rtslabelscale.dll", CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
  public static extern int rtscaleLoadIniFile(string path);
  [DllImport("rtslabelscale.dll", CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
  public static extern int rtscaleConnect(string address, int baud, out int connection);
  [DllImport("rtslabelscale.dll", CallingConvention = CallingConvention.StdCall)]
  public static extern int rtscaleDownLoadPLU(int connection, byte[] json, int packet);
  [DllImport("rtslabelscale.dll", CallingConvention = CallingConvention.StdCall)]
  public static extern int rtscaleDownLoadHotkey(int connection, int[] keys, int table);
  [DllImport("rtslabelscale.dll", CallingConvention = CallingConvention.StdCall)]
  public static extern int rtscaleDisConnect(int connection);
}
'@
  if (-not [Rls1000Upload]::SetDllDirectory($PSScriptRoot)) { throw 'Unable to locate RLS1000 DLL.' }
  if ([Rls1000Upload]::rtscaleLoadIniFile('SYSTEM.CFG') -ne 0) { throw 'RLS1000 could not load its configuration.' }
  $address = (Get-Content -LiteralPath (Join-Path $PSScriptRoot 'address.txt') -Raw).Trim()
  $connection = 0
  $result = [Rls1000Upload]::rtscaleConnect($address, 0, [ref]$connection)
  if ($result -ne 0) { throw "RLS1000 connection failed (vendor result $result). Check the IP address, network cable and scale settings." }
  $closed = 0
  try {
    $count = @(Get-ChildItem -LiteralPath $PSScriptRoot -Filter 'plu-*.json').Count
    if ($count -eq 0) { throw 'No RLS1000 PLU batches to send.' }
    for ($packet = 0; $packet -lt $count; $packet++) {
      $text = [IO.File]::ReadAllText((Join-Path $PSScriptRoot "plu-$packet.json"))
      $bytes = [Text.Encoding]::ASCII.GetBytes($text) + [byte]0
      $result = [Rls1000Upload]::rtscaleDownLoadPLU($connection, $bytes, $packet)
      if ($result -ne 0) { throw "RLS1000 batch $($packet + 1) failed (vendor result $result). Some items may have been sent; check the scale before retrying." }
    }
    $hotkeyPath = Join-Path $PSScriptRoot 'hotkeys.json'
    if (Test-Path -LiteralPath $hotkeyPath) {
      $keys = @(Get-Content -LiteralPath $hotkeyPath -Raw | ConvertFrom-Json)
      if ($keys.Count -ne 224) { throw 'Invalid RLS1000 shortcut table.' }
      for ($table = 0; $table -lt 3; $table++) {
        $buffer = New-Object int[] 84
        for ($i = 0; $i -lt 84; $i++) {
          $at = $table * 84 + $i
          if ($at -lt 224) { $buffer[$i] = [int]$keys[$at] }
        }
        $result = [Rls1000Upload]::rtscaleDownLoadHotkey($connection, $buffer, $table)
        if ($result -ne 0) { throw "RLS1000 shortcut table $($table + 1) failed (vendor result $result). Pricing may already be sent; check the scale before retrying." }
      }
    }
  } finally {
    $closed = [Rls1000Upload]::rtscaleDisConnect($connection)
  }
  if ($closed -ne 0) { throw 'RLS1000 pricing was sent, but the connection could not be closed.' }
  exit 0
} catch {
  [IO.File]::WriteAllText((Join-Path $PSScriptRoot 'error.txt'), $_.Exception.Message)
  exit 3
}
)ps1";

// The DLL gets the address and the file name as ASCII bytes, each with an added zero byte to end
// the string. JHScaleT.txt is given without a folder, which is why the current directory is set to
// the script's folder first. Results 0, 1 and 2 become the exit code as they are, and
// jh_scale_upload turns them into messages, so the two must change together. Another result gives
// exit code 3 without an error.txt; an exception, such as a DLL that cannot be loaded, also gives
// 3 but leaves its message in that file.
const std::string_view jh_scale_script = R"ps1($ErrorActionPreference = 'Stop'
try {
  Set-Location -LiteralPath $PSScriptRoot
  [Environment]::CurrentDirectory = $PSScriptRoot
  Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class JhScaleUpload {
  [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
  public static extern bool SetDllDirectory(string path);
  [DllImport("JHScale.dll", CallingConvention = CallingConvention.StdCall)]
  public static extern int JHScale_TxDevice(byte[] ip, byte[] file);
}
'@
  if (-not [JhScaleUpload]::SetDllDirectory($PSScriptRoot)) { throw 'Unable to locate JH Scale DLL.' }
  $address = (Get-Content -LiteralPath (Join-Path $PSScriptRoot 'address.txt') -Raw).Trim()
  $ip = [Text.Encoding]::ASCII.GetBytes($address) + [byte]0
  $file = [Text.Encoding]::ASCII.GetBytes('JHScaleT.txt') + [byte]0
  $result = [JhScaleUpload]::JHScale_TxDevice($ip, $file)
  if ($result -eq 0 -or $result -eq 1 -or $result -eq 2) { exit $result }
  exit 3
} catch {
  [IO.File]::WriteAllText((Join-Path $PSScriptRoot 'error.txt'), $_.Exception.Message)
  exit 3
}
)ps1";

}  // namespace vontrel::devices
