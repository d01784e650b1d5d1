import QtQuick
import KorvaLine.Ui

// The name a favourite device is listed under: renaming a favourite, or
// naming a device whose identity code was just verified. The desktop opens
// and closes it and checks the name again on save.
SingleFieldDialog {
    id: root

    objectName: "renameDeviceDialog"
    panel_height: 205
    title: facade.rename_device_title
    description: qsTr("给此设备设置一个容易识别的名称。")
    placeholder: qsTr("设备名称")
    field_tooltip: qsTr("请输入设备名称。")
    value: facade.rename_text
    cancel_tooltip: qsTr("取消编辑设备名称。")
    confirm_tooltip: qsTr("保存设备名称。")
    confirm_enabled: facade.rename_device_name_valid

    onEdited: (text) => {
        facade.rename_text = facade.clamp_favorite_name(text)
        facade.rename_device_name_valid = facade.is_valid_favorite_name(facade.rename_text)
    }
    onCancelled: facade.cancel_rename()
    onConfirmed: facade.save_rename(facade.rename_text)
}
