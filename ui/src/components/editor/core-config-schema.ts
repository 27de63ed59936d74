// JSON Schema of the core's configuration file, for validation and completion of YAML files.
// Titles and descriptions are in Chinese, as the core's own documentation writes them.
const schema = {
  $schema: 'http://json-schema.org/draft-07/schema#',
  title: '内核配置',
  description: '代理内核的配置文件',
  type: 'object',
  additionalProperties: true,
  properties: {
    port: {
      type: 'integer',
      title: 'HTTP 端口',
      description: 'HTTP 代理端口',
      minimum: 0,
      maximum: 65535,
    },
    'socks-port': {
      type: 'integer',
      title: 'SOCKS5 端口',
      description: 'SOCKS5 代理端口',
      minimum: 0,
      maximum: 65535,
    },
    'mixed-port': {
      type: 'integer',
      title: '混合端口',
      description: 'HTTP 与 SOCKS5 混合代理端口',
      minimum: 0,
      maximum: 65535,
    },
    'redir-port': {
      type: 'integer',
      title: '透明代理端口',
      description: 'Redirect 透明代理端口',
      minimum: 0,
      maximum: 65535,
    },
    'tproxy-port': {
      type: 'integer',
      title: 'TProxy 端口',
      description: 'TProxy 透明代理端口',
      minimum: 0,
      maximum: 65535,
    },
    'allow-lan': {
      type: 'boolean',
      title: '允许局域网',
      description: '允许局域网设备连接',
    },
    'bind-address': {
      type: 'string',
      title: '监听地址',
      description: '允许局域网时的监听地址',
    },
    mode: {
      type: 'string',
      title: '模式',
      description: '代理模式',
      enum: ['rule', 'global', 'direct'],
    },
    'log-level': {
      type: 'string',
      title: '日志级别',
      description: '内核日志级别',
      enum: ['silent', 'error', 'warning', 'info', 'debug'],
    },
    ipv6: {
      type: 'boolean',
      title: 'IPv6',
      description: '是否启用 IPv6',
    },
    'unified-delay': {
      type: 'boolean',
      title: '统一延迟',
      description: '测速时去除握手耗时',
    },
    'tcp-concurrent': {
      type: 'boolean',
      title: 'TCP 并发',
      description: '同时连接解析出的多个地址',
    },
    'find-process-mode': {
      type: 'string',
      title: '进程匹配模式',
      description: '匹配进程的方式',
      enum: ['always', 'strict', 'off'],
    },
    'external-controller': {
      type: 'string',
      title: '外部控制器',
      description: 'RESTful API 监听地址',
    },
    secret: {
      type: 'string',
      title: '密钥',
      description: 'RESTful API 的访问密钥',
    },
    'external-ui': {
      type: 'string',
      title: '外部面板',
      description: '外部面板所在目录',
    },
    profile: {
      type: 'object',
      title: '缓存',
      description: '缓存设置',
      additionalProperties: true,
      properties: {
        'store-selected': {
          type: 'boolean',
          title: '保存选择',
          description: '保存策略组的选择',
        },
        'store-fake-ip': {
          type: 'boolean',
          title: '保存 Fake-IP',
          description: '保存 Fake-IP 映射',
        },
      },
    },
    dns: {
      type: 'object',
      title: 'DNS',
      description: 'DNS 设置',
      additionalProperties: true,
      properties: {
        enable: {
          type: 'boolean',
          title: '启用',
          description: '启用内置 DNS',
        },
        ipv6: {
          type: 'boolean',
          title: 'IPv6',
          description: '返回 AAAA 记录',
        },
        listen: {
          type: 'string',
          title: '监听地址',
          description: 'DNS 服务监听地址',
        },
        'enhanced-mode': {
          type: 'string',
          title: '增强模式',
          description: 'DNS 增强模式',
          enum: ['fake-ip', 'redir-host', 'normal'],
        },
        'fake-ip-range': {
          type: 'string',
          title: 'Fake-IP 范围',
          description: 'Fake-IP 地址池',
        },
        nameserver: {
          type: 'array',
          title: '域名服务器',
          description: '默认域名服务器',
          items: {
            type: 'string',
          },
        },
        fallback: {
          type: 'array',
          title: '后备服务器',
          description: '后备域名服务器',
          items: {
            type: 'string',
          },
        },
        'default-nameserver': {
          type: 'array',
          title: '默认服务器',
          description: '用于解析域名服务器地址的服务器',
          items: {
            type: 'string',
          },
        },
      },
    },
    tun: {
      type: 'object',
      title: 'TUN',
      description: 'TUN 虚拟网卡设置',
      additionalProperties: true,
      properties: {
        enable: {
          type: 'boolean',
          title: '启用',
          description: '启用 TUN 模式',
        },
        stack: {
          type: 'string',
          title: '协议栈',
          description: 'TUN 协议栈',
          enum: ['system', 'gvisor', 'mixed'],
        },
        'auto-route': {
          type: 'boolean',
          title: '自动路由',
          description: '自动设置全局路由',
        },
        'auto-detect-interface': {
          type: 'boolean',
          title: '自动检测出口',
          description: '自动检测出口网卡',
        },
        'dns-hijack': {
          type: 'array',
          title: 'DNS 劫持',
          description: '劫持的 DNS 地址',
          items: {
            type: 'string',
          },
        },
        mtu: {
          type: 'integer',
          title: 'MTU',
          description: '最大传输单元',
          minimum: 0,
        },
      },
    },
    proxies: {
      type: 'array',
      title: '代理',
      description: '代理节点列表',
      items: {
        type: 'object',
        additionalProperties: true,
        required: ['name', 'type'],
        properties: {
          name: {
            type: 'string',
            title: '名称',
            description: '代理名称，在配置中唯一',
          },
          type: {
            type: 'string',
            title: '类型',
            description: '代理协议类型',
            enum: [
              'ss',
              'ssr',
              'vmess',
              'vless',
              'trojan',
              'anytls',
              'hysteria',
              'hysteria2',
              'tuic',
              'wireguard',
              'http',
              'socks5',
              'snell',
              'mieru',
              'ssh',
              'direct',
              'dns',
              'sudoku',
              'masque',
            ],
          },
          server: {
            type: 'string',
            title: '服务器',
            description: '服务器地址',
          },
          port: {
            type: 'integer',
            title: '端口',
            description: '服务器端口',
            minimum: 0,
            maximum: 65535,
          },
          udp: {
            type: 'boolean',
            title: 'UDP',
            description: '是否启用 UDP',
          },
          'skip-cert-verify': {
            type: 'boolean',
            title: '跳过证书验证',
            description: '跳过 TLS 证书验证',
          },
          'dialer-proxy': {
            type: 'string',
            title: '前置代理',
            description: '通过指定代理或策略组建立连接',
          },
        },
      },
    },
    'proxy-groups': {
      type: 'array',
      title: '策略组',
      description: '策略组列表',
      items: {
        type: 'object',
        additionalProperties: true,
        required: ['name', 'type'],
        properties: {
          name: {
            type: 'string',
            title: '名称',
            description: '策略组名称',
          },
          type: {
            type: 'string',
            title: '类型',
            description: '策略组类型',
            enum: ['select', 'url-test', 'fallback', 'load-balance', 'relay'],
          },
          proxies: {
            type: 'array',
            title: '代理',
            description: '策略组包含的代理或策略组',
            items: {
              type: 'string',
            },
          },
          use: {
            type: 'array',
            title: '代理集合',
            description: '引用的代理集合',
            items: {
              type: 'string',
            },
          },
          url: {
            type: 'string',
            title: '测试地址',
            description: '健康检查地址',
          },
          interval: {
            type: 'integer',
            title: '间隔',
            description: '健康检查间隔（秒）',
            minimum: 0,
          },
          timeout: {
            type: 'integer',
            title: '超时',
            description: '健康检查超时（毫秒）',
            minimum: 0,
          },
          lazy: {
            type: 'boolean',
            title: '懒惰',
            description: '未被选中时不进行健康检查',
          },
          hidden: {
            type: 'boolean',
            title: '隐藏',
            description: '在面板中隐藏',
          },
          filter: {
            type: 'string',
            title: '筛选',
            description: '按名称筛选节点的正则表达式',
          },
        },
      },
    },
    'proxy-providers': {
      type: 'object',
      title: '代理集合',
      description: '代理集合，键为名称',
      additionalProperties: {
        type: 'object',
      },
    },
    'rule-providers': {
      type: 'object',
      title: '规则集合',
      description: '规则集合，键为名称',
      additionalProperties: {
        type: 'object',
      },
    },
    rules: {
      type: 'array',
      title: '规则',
      description: '规则列表，自上而下匹配',
      items: {
        type: 'string',
      },
    },
    'sub-rules': {
      type: 'object',
      title: '子规则',
      description: '子规则，键为名称',
      additionalProperties: {
        type: 'array',
        items: {
          type: 'string',
        },
      },
    },
    hosts: {
      type: 'object',
      title: 'Hosts',
      description: '静态域名解析',
    },
    sniffer: {
      type: 'object',
      title: '域名嗅探',
      description: '域名嗅探设置',
    },
  },
};

export default schema;
