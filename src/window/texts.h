#pragma once

// Every text the user sees, as code page 936 (GBK) bytes: the launcher holds and shows
// ANSI text, and the source files stay plain ASCII. The readable text is beside each.

#include "install/installation.h"

namespace corva::texts {

// "Trevalion浏览器启动器": application title and window caption
inline constexpr char kAppTitle[] = "Trevalion\xE4\xAF\xC0\xC0\xC6\xF7\xC6\xF4\xB6\xAF\xC6\xF7";
// "提示": caption of information and download-failure boxes
inline constexpr char kCaptionInfo[] = "\xCC\xE1\xCA\xBE";
// "错误": caption of installation error boxes
inline constexpr char kCaptionError[] = "\xB4\xED\xCE\xF3";
// "取消": Cancel button
inline constexpr char kCancelCaption[] = "\xC8\xA1\xCF\xFB";
// "开始下载": status at every report of 0
inline constexpr char kStatusDownloadBegin[] = "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8";
// "正在下载...": status at reports of 1 to 99
inline constexpr char kStatusDownloading[] = "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8...";
// "开始安装": status when the installation starts
inline constexpr char kStatusInstallBegin[] = "\xBF\xAA\xCA\xBC\xB0\xB2\xD7\xB0";
// "正在安装...": status while entries are extracted
inline constexpr char kStatusInstalling[] = "\xD5\xFD\xD4\xDA\xB0\xB2\xD7\xB0...";
// "正在等待其他安装完成...": status while another launcher installs into the same folder
inline constexpr char kStatusWaitingForInstallation[] = "\xD5\xFD\xD4\xDA\xB5\xC8\xB4\xFD\xC6\xE4\xCB\xFB\xB0\xB2\xD7\xB0\xCD\xEA\xB3\xC9...";
// "获取Trevalion企业浏览器更新地址失败，请检查!": the timer finds no package URL
inline constexpr char kMsgNoUpdateUrl[] = "\xBB\xF1\xC8\xA1Trevalion\xC6\xF3\xD2\xB5\xE4\xAF\xC0\xC0\xC6\xF7\xB8\xFC\xD0\xC2\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xBC\xEC\xB2\xE9!";
// "下载失败！请重试!": the worker's one error message
inline constexpr char kMsgDownloadFailed[] = "\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC\xA3\xA1\xC7\xEB\xD6\xD8\xCA\xD4!";
// "解压文件失败!": the package file is empty
inline constexpr char kMsgUnzipFailed[] = "\xBD\xE2\xD1\xB9\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC!";
// "解压文件中缺少目标文件%s": %s: the target program path
inline constexpr char kFmtMissingTarget[] = "\xBD\xE2\xD1\xB9\xCE\xC4\xBC\xFE\xD6\xD0\xC8\xB1\xC9\xD9\xC4\xBF\xB1\xEA\xCE\xC4\xBC\xFE%s";
// "删除文件%s出错: %s\r\n请检查程序是否已经在运行, 请手动中止程序, 或者取消退出安装!": %s: target path, system error text
inline constexpr char kFmtDeleteFailed[] = "\xC9\xBE\xB3\xFD\xCE\xC4\xBC\xFE%s\xB3\xF6\xB4\xED: %s\r\n\xC7\xEB\xBC\xEC\xB2\xE9\xB3\xCC\xD0\xF2\xCA\xC7\xB7\xF1\xD2\xD1\xBE\xAD\xD4\xDA\xD4\xCB\xD0\xD0, \xC7\xEB\xCA\xD6\xB6\xAF\xD6\xD0\xD6\xB9\xB3\xCC\xD0\xF2, \xBB\xF2\xD5\xDF\xC8\xA1\xCF\xFB\xCD\xCB\xB3\xF6\xB0\xB2\xD7\xB0!";
// "保存文件到%s出错: %s\r\n请检查程序是否已经在运行, 请手动中止程序再重试, 或者取消退出安装!": %s: target path, system error text
inline constexpr char kFmtRenameFailed[] = "\xB1\xA3\xB4\xE6\xCE\xC4\xBC\xFE\xB5\xBD%s\xB3\xF6\xB4\xED: %s\r\n\xC7\xEB\xBC\xEC\xB2\xE9\xB3\xCC\xD0\xF2\xCA\xC7\xB7\xF1\xD2\xD1\xBE\xAD\xD4\xDA\xD4\xCB\xD0\xD0, \xC7\xEB\xCA\xD6\xB6\xAF\xD6\xD0\xD6\xB9\xB3\xCC\xD0\xF2\xD4\xD9\xD6\xD8\xCA\xD4, \xBB\xF2\xD5\xDF\xC8\xA1\xCF\xFB\xCD\xCB\xB3\xF6\xB0\xB2\xD7\xB0!";
// "代理服务器登录": caption of the proxy's credential prompt
inline constexpr char kCaptionProxyLogon[] = "\xB4\xFA\xC0\xED\xB7\xFE\xCE\xF1\xC6\xF7\xB5\xC7\xC2\xBC";
// "代理服务器 %s 需要登录，请输入用户名和密码:": %s: the proxy's host and port
inline constexpr char kFmtProxyLogon[] = "\xB4\xFA\xC0\xED\xB7\xFE\xCE\xF1\xC6\xF7 %s \xD0\xE8\xD2\xAA\xB5\xC7\xC2\xBC\xA3\xAC\xC7\xEB\xCA\xE4\xC8\xEB\xD3\xC3\xBB\xA7\xC3\xFB\xBA\xCD\xC3\xDC\xC2\xEB:";
// "Trevalion企业浏览器": shortcut file name when "shortcutsName" is empty
inline constexpr char kDefaultShortcutName[] = "Trevalion\xC6\xF3\xD2\xB5\xE4\xAF\xC0\xC0\xC6\xF7";
// "Trevalion企业浏览器程序": description stored in the shortcut
inline constexpr char kShortcutDescription[] = "Trevalion\xC6\xF3\xD2\xB5\xE4\xAF\xC0\xC0\xC6\xF7\xB3\xCC\xD0\xF2";

// The installation's words.
inline constexpr TInstallTexts kInstallTexts{kStatusInstalling, kMsgUnzipFailed, kFmtMissingTarget, kFmtDeleteFailed,
                                             kFmtRenameFailed};

}  // namespace corva::texts
