"""The launcher's texts as a user reads them, and the settings the end-to-end tests share."""

APP_TITLE = "Trevalion浏览器启动器"
CANCEL = "取消"
CAPTION_INFO = "提示"
CAPTION_ERROR = "错误"
STATUS_BEGIN = "开始下载"
STATUS_DOWNLOADING = "正在下载..."
DOWNLOAD_FAILED = "下载失败！请重试!"
UNZIP_FAILED = "解压文件失败!"
DEFAULT_SHORTCUT = "Trevalion企业浏览器"
SHORTCUT_DESCRIPTION = "Trevalion企业浏览器程序"

# A configured error page on a port nothing listens on: the recording browser only notes it.
ERROR_URL = "http://127.0.0.1:9/corva-error-page"
