#include "player/core/resolve_messages.h"

namespace {

const QStringList INFORMATIVE = {
    QStringLiteral("Sign in to confirm"),
    QStringLiteral("not a bot"),
    QStringLiteral("HTTP Error 412"),
    QStringLiteral("Precondition Failed"),
    QStringLiteral("Video unavailable"),
    QStringLiteral("Private video"),
    QStringLiteral("members-only"),
    QStringLiteral("This video is"),
    QStringLiteral("been removed"),
    QStringLiteral("been terminated"),
    QStringLiteral("Requested format is not available"),
};

const QStringList TRANSPORT = {
    QStringLiteral("getaddrinfo"),
    QStringLiteral("Failed to resolve"),
    QStringLiteral("timed out"),
    QStringLiteral("timeout"),
    QStringLiteral("Connection reset"),
    QStringLiteral("Connection refused"),
    QStringLiteral("Connection aborted"),
    QStringLiteral("Remote end closed"),
    QStringLiteral("EOF occurred"),
    QStringLiteral("unreachable"),
    QStringLiteral("SSL:"),
    QStringLiteral("TransportError"),
    QStringLiteral("ProxyError"),
    QStringLiteral("Unable to connect"),
};

bool contains_any(const QString &text, const QStringList &patterns)
{
    for (const QString &p : patterns)
        if (text.contains(p))
            return true;
    return false;
}

} // namespace

bool is_transport_error(const QString &text)
{
    return contains_any(text, TRANSPORT);
}

QString _pick_error(const QStringList &errors)
{
    if (errors.isEmpty())
        return {};
    for (const QString &e : errors)
        if (contains_any(e, INFORMATIVE))
            return e;
    for (const QString &e : errors)
        if (!is_transport_error(e))
            return e;
    return errors.last();
}

QString youtube_no_proxy_message()
{
    return QStringLiteral(
        "YouTube 直连失败，且未检测到可用的 HTTP/混合代理。请启动代理软件并开启系统代理，或在「设置 → "
        "网络代理」填写代理工具显示的 "
        "HTTP/混合端口（例如 127.0.0.1:7890）后重试。");
}

QString _user_message(const QString &error, const QString &cookies_file)
{
    if (error.contains(QLatin1String("Sign in to confirm")) || error.contains(QLatin1String("not a bot")))
        return QStringLiteral("YouTube 触发了人机验证（反爬机制）。两个办法：1) 在浏览器安装 cookies "
                              "导出扩展（如 Get cookies.txt "
                              "LOCALLY），登录 YouTube 后导出 cookies，保存为 %1 再重试；2) 若 cookies "
                              "是新导出的仍被拦，多为当前代理节点的 "
                              "IP 被 YouTube 风控（数据中心 IP 常见），在代理软件里换一个节点后重试。")
            .arg(cookies_file);
    if (error.contains(QLatin1String("HTTP Error 412")) ||
        error.contains(QLatin1String("Precondition Failed")))
        return QStringLiteral("该站点触发了反爬校验（HTTP 412）。请用同一浏览器扩展登录该网站后导出它的 "
                              "cookies，追加合并到 "
                              "%1（保留文件首行 # Netscape 格式头）再重试。")
            .arg(cookies_file);
    if (contains_any(error, {QStringLiteral("Video unavailable"), QStringLiteral("Private video"),
                             QStringLiteral("members-only"), QStringLiteral("This video is"),
                             QStringLiteral("removed"), QStringLiteral("been terminated")}))
        return QStringLiteral("该视频无法访问：可能已被删除、设为私享/"
                              "会员专属、需要登录，或在当前网络所在地区被限制。换个视频，"
                              "或用能正常打开它的浏览器导出cookies 后重试（普通公开视频不受影响）。");
    if (error.contains(QLatin1String("Requested format is not available")))
        return QStringLiteral("未找到可播放的清晰度格式（该视频可能只有超高分辨率的分离流）。已放宽格式选择，"
                              "仍没有可播放的格式。"
                              "请把视频解析组件 yt-dlp 更新到最新版本后重试，或换一个视频。");
    const QString own = error.trimmed();
    return own.isEmpty() ? QStringLiteral("链接解析失败") : own;
}
