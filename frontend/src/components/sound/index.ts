export {
  AudioFeedbackToggle,
  ChannelSelector,
  MicrophoneSelector,
  MuteWhileRecordingToggle,
  OutputDeviceSelector,
  SoundThemeSelector,
  VolumeSlider,
  channelOptions,
  shownChannel,
} from './SoundSettings';
export { shownDevice } from './deviceChoice';
